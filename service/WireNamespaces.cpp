/*
 * Builds the engine's namespace table around one deployment's service namespace and installs it in
 * a context.
 */
#include "service/WireNamespaces.h"

// The ns1 entry points into serviceNamespace_, which is declared before table_ and so is already
// built here. The object has to outlive every use of the table. The all-null row ends it.
WireNamespaces::WireNamespaces(std::string serviceNamespace)
    : serviceNamespace_(std::move(serviceNamespace)),
      table_{
          {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", nullptr, nullptr},
          {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", nullptr, nullptr},
          {"xsi", "http://www.w3.org/2001/XMLSchema-instance",
           "http://www.w3.org/*/XMLSchema-instance", nullptr},
          {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
          {"ns1", serviceNamespace_.c_str(), nullptr, nullptr},
          {nullptr, nullptr, nullptr, nullptr},
      } {}

void WireNamespaces::install(struct soap* soap) const {
    soap_set_namespaces(soap, table_);
}
