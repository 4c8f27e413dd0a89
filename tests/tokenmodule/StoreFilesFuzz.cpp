// The store files the token module and tokensim read: token files, the readers file and fault
// plans. Each input is tried as it is and with a valid check line, so that the parsers behind
// the check see it too.
#include "testbed/token-module/store/FaultPlan.h"
#include "testbed/token-module/store/SlotTable.h"
#include "testbed/token-module/store/StoreFile.h"
#include "testbed/token-module/store/TokenRecord.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    for (const std::string& text : {raw, simtoken::sealText(raw)}) {
        std::string error;
        simtoken::TokenRecord token;
        if (simtoken::parseToken(text, token, error)) {
            // What parses must write back to a file that parses to the same token.
            simtoken::TokenRecord again;
            if (!simtoken::parseToken(simtoken::formatToken(token), again, error) ||
                !(again == token)) {
                __builtin_trap();
            }
            token.usedMemory();
        }
        simtoken::SlotTable table;
        simtoken::SlotTable::parse(text, table, error);
    }
    simtoken::FaultPlan plan;
    std::string error;
    if (simtoken::FaultPlan::parse(raw, plan, error)) {
        plan.onCall("C_Login");
        plan.onCall("C_Login");
    }
    return 0;
}
