// The parser of a subjectDn sent by the service, and the forms built back from what it gives.
#include "crypto/X500Name.h"
#include "requests/SubjectName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString subject = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    SubjectFields fields;
    SubjectName::parseServiceForm(subject, fields);
    if (fields.personalIdNumber.isEmpty() != (fields.kind == ProfileKind::Enterprise)) {
        std::abort();
    }
    SubjectName::serviceForm(fields);
    X500Name::fromText(SubjectName::encoderForm(fields));
    return 0;
}
