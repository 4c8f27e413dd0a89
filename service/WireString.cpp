// Serialisers of xsd__string, the text type of every TokenWS record (declared "extern" in
// tokenws.h so soapcpp2 leaves them to us).
//
// The engine's own writer escapes a carriage return but sends line feeds and tabs raw, and an XML
// reader folds raw line breaks, so a multi-line value would not come back as sent. Here every
// control character goes out as a character reference. Reading is the engine's ordinary string
// reader, which already turns references back into characters.
#include "soapH.h"

#include <cstdio>

namespace {

int sendEscaped(struct soap* soap, const std::string& text) {
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* named = nullptr;
        switch (c) {
            case '&':
                named = "&amp;";
                break;
            case '<':
                named = "&lt;";
                break;
            case '>':
                named = "&gt;";
                break;
            default:
                break;
        }
        if (named == nullptr && c >= 0x20) {
            continue;
        }
        if (soap_send_raw(soap, text.data() + runStart, i - runStart)) {
            return soap->error;
        }
        runStart = i + 1;
        char reference[8];
        if (named == nullptr) {
            std::snprintf(reference, sizeof reference, "&#x%X;", c);
            named = reference;
        }
        if (soap_send(soap, named)) {
            return soap->error;
        }
    }
    return soap_send_raw(soap, text.data() + runStart, text.size() - runStart);
}

}  // namespace

int soap_out_xsd__string(struct soap* soap, const char* tag, int id, const std::string* s,
                         const char* type) {
    if (soap_element_begin_out(soap, tag, id, type) || sendEscaped(soap, *s) ||
        soap_element_end_out(soap, tag)) {
        return soap->error;
    }
    return SOAP_OK;
}

std::string* soap_in_xsd__string(struct soap* soap, const char* tag, std::string* s,
                                 const char* type) {
    if (soap_element_begin_in(soap, tag, 1, nullptr)) {
        return nullptr;
    }
    if (s == nullptr) {
        s = soap_new_xsd__string(soap);
        if (s == nullptr) {
            soap->error = SOAP_EOM;
            return nullptr;
        }
    }
    s->clear();
    if (soap->body) {
        const char* text = soap_string_in(soap, 1, 0, -1, nullptr);
        if (text == nullptr) {
            return nullptr;
        }
        s->assign(text);
        if (soap_element_end_in(soap, tag)) {
            return nullptr;
        }
    }
    return s;
}

const char* soap_xsd__string2s(struct soap* soap, std::string s) {
    return soap_strdup(soap, s.c_str());
}

int soap_s2xsd__string(struct soap*, const char* s, std::string* a) {
    if (s != nullptr) {
        a->assign(s);
    }
    return SOAP_OK;
}
