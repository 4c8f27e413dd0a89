#pragma once

#include <QByteArray>
#include <QString>

// Checks a downloaded program against its detached CMS signature (SignedData in DER, binary
// content) before anything runs it. Only the publisher certificate itself is trusted: the
// signature must have exactly one signer, and that signer must be this certificate; certificates
// carried in the signature and chains to other certificates count for nothing.
//
// The content is read through fd from offset 0 with pread, piece by piece, so the descriptor's
// position is left alone (the same descriptor is executed later) and a large program never sits
// in memory whole. Empty on success, else the reason in one line.
QString verifyDetachedSignature(int fd, const QByteArray& signatureDer,
                                const QString& publisherCertificateFile);
