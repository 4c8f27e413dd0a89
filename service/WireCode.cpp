// The generated serialisers and the global "namespaces" table that the engine's shared library
// refers to, in one object: a program that takes the one (for a single record type, say) takes
// the other, however little of the wire it uses. Each context is then given its deployment's
// table (WireNamespaces).
#include "soapC.cpp"
#include "TokenWS.nsmap"
