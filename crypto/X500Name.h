#pragma once

#include "crypto/OpenSslHandles.h"

#include <QString>

// X.500 names as text, giving and taking the same strings as the Windows name functions that the
// rest of the program was first written against.
namespace X500Name {

// As CertNameToStrW with CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG: the RDNs from the
// last encoded to the first, separated by ", "; the values of a multi-valued RDN joined by " + ";
// each attribute as key=value with the platform's key names (CN, O, OU, L, S, C, E, T, Phone...)
// or "OID." and the dotted number. A value is put in double quotes, inner quotes doubled, when
// it is empty, starts or ends with white space, or holds one of , + = " < > # ; or a line feed.
// A value that is not a character string is written "#" and its bytes in hexadecimal.
QString toText(const X509_NAME* name);

// As CertStrToNameW with CERT_OID_NAME_STR | CERT_NAME_STR_REVERSE_FLAG: RDNs separated by ","
// or ";", values of one RDN by "+"; keys are the key names above (and "ST"), "OID.<dotted>" or
// a bare dotted number, compared without regard to case; white space around keys and values is
// dropped; a value in double quotes keeps everything, "" standing for one quote. An unquoted
// value starting with "#" (hexadecimal, an OCTET STRING for the platform) is refused, since
// OpenSSL's names cannot hold an OCTET STRING value. The encoded name holds the RDNs in the
// opposite order of the text. Values are UTF8String except the country (PrintableString), the
// e-mail address (IA5String), a domain component (IA5String when ASCII) and a serial number
// (PrintableString when it fits). Null on malformed text, with the reason in *error when given.
X509NamePtr fromText(const QString& text, QString* error = nullptr);

// As CertGetNameStringW with CERT_NAME_ATTR_TYPE on a name: the value of the first attribute of
// the type (an OpenSSL NID) in encoded order, as text (unquoted); empty when there is none.
QString attributeText(const X509_NAME* name, int nid);

}  // namespace X500Name
