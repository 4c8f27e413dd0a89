#pragma once

#include "requests/CertificateChoice.h"
#include "service/CallFrame.h"
#include "settings/TextSource.h"

#include <QList>

#include <functional>

class Dialogs;
class FormRegistry;
struct WindowServices;

// The forms of the authority's services for the token's certificates: customer information and
// the certification document.
namespace ServiceForms {

// A call frame for the token the window holds now.
using MakeFrame = std::function<ServiceCallFrame()>;
// The token's certificates, read when a form opens.
using ListCertificates = std::function<QList<CertificateChoice>()>;

void registerForms(FormRegistry& registry, const TextSource& texts, Dialogs& dialogs,
                   MakeFrame frame, ListCertificates certificates);

// As the installed program has them: frames for the window's token and the service address it
// holds, the certificates read from the inserted token.
void registerInstalledForms(FormRegistry& registry, const WindowServices& services);

}  // namespace ServiceForms
