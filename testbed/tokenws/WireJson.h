#pragma once

#include "soapH.h"

#include <QJsonObject>

#include <memory>
#include <string>
#include <vector>

// JSON forms of the TokenWS records for the reference service: scenario answers are written in
// JSON and become wire records, received requests become JSON summaries. Keys are the element
// names; an optional element is a key that is present, a list is an array, an xsd:dateTime is
// "YYYY-MM-DDTHH:MM:SSZ" and xsd:base64Binary is base64 text.
//
// This is written apart from the client's own record copies on purpose: the reference service
// must not share the client's mistakes.

// Owns what the records built from JSON point to, for as long as one answer is being written.
class WireArena {
public:
    template <class T>
    T* make() {
        auto item = std::make_shared<T>();
        items_.push_back(item);
        return item.get();
    }

private:
    std::vector<std::shared_ptr<void>> items_;
};

namespace WireJson {

ns1__tokenWSResponse* responseFromJson(const QJsonObject& json, WireArena& arena);
QJsonObject requestToJson(const ns1__tokenWSRequest& request);

}  // namespace WireJson
