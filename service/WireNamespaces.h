#pragma once

#include "stdsoap2.h"

#include <string>

// The namespace table of one deployment: soapcpp2 bakes a placeholder service namespace into the
// generated code, so each context gets this table with the real one. The prefixes and their order
// are those every TokenWS envelope declares.
class WireNamespaces {
public:
    explicit WireNamespaces(std::string serviceNamespace);
    WireNamespaces(const WireNamespaces&) = delete;
    WireNamespaces& operator=(const WireNamespaces&) = delete;

    const Namespace* table() const { return table_; }
    const std::string& serviceNamespace() const { return serviceNamespace_; }
    // Installs the table; a server does it again before each answer, because reading a request
    // rewrites the encoding entry.
    void install(struct soap* soap) const;

private:
    std::string serviceNamespace_;
    Namespace table_[6];
};

// The input and output modes of every TokenWS context: UTF-8 text as it is, output buffered.
// Content-Length is counted before sending, so the body is never chunked.
constexpr soap_mode kWireMode = SOAP_C_UTFSTRING | SOAP_IO_BUFFER;
