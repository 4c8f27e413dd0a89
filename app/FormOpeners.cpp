#include "app/FormOpeners.h"

#include "ui/FormData.h"

#include <utility>

FormOpeners::FormOpeners(Dialogs& dialogs, MainWindowState& window, TextSource texts,
                         CatalogueLoad catalogueLoad)
    : dialogs_(dialogs),
      window_(window),
      texts_(std::move(texts)),
      catalogueLoad_(std::move(catalogueLoad)) {}

FormResult FormOpeners::run(FormKind kind, QVariantMap input) {
    input.insert(FormData::serviceUrl, window_.snapshot().serviceUrl);
    return dialogs_.runForm(FormRequest{kind, input});
}

void FormOpeners::open(FormKind kind, const std::stop_token& stop) {
    switch (kind) {
        case FormKind::RequestType:
            openRegistrationPath(stop);
            return;
        case FormKind::Renewal:
        case FormKind::ChangeInformation:
            if (catalogueReady(stop)) {
                run(kind, {{FormData::catalogue, QVariant::fromValue(catalogue_.copy())}});
            }
            return;
        default:
            run(kind);
            return;
    }
}

bool FormOpeners::catalogueReady(const std::stop_token& stop) {
    if (catalogue_.needsLoad() && !stop.stop_requested()) {
        catalogueLoad_(catalogue_, window_.snapshot(), dialogs_, stop);
    }
    if (catalogue_.needsLoad()) {
        if (!stop.stop_requested()) {
            dialogs_.showMessage(texts_(TextId::ServiceUnreachable), texts_(TextId::Caption),
                                 MessageIcon::Error);
        }
        return false;
    }
    return true;
}

void FormOpeners::openRegistrationPath(const std::stop_token& stop) {
    const FormResult type =
        run(FormKind::RequestType, {{FormData::serialNumber, window_.snapshot().serialNumber}});
    if (!type.accepted) {
        return;
    }
    const QString code = type.output.value(FormData::authenticationCode).toString();
    if (!code.isEmpty()) {
        if (fetch_) {
            fetch_(code);
        }
        return;
    }
    if (!catalogueReady(stop)) {
        return;
    }
    const FormResult registration =
        run(FormKind::Registration, {{FormData::catalogue, QVariant::fromValue(catalogue_.copy())},
                                     {FormData::country, QStringLiteral("VN")}});
    if (registration.accepted &&
        registration.output.value(FormData::certificateInstalled).toBool()) {
        window_.update([](WindowStateData& state) {
            state.tokenEmpty = false;
            state.noticeCounter = kNoticeCounterSynchronised;
        });
        window_.buildNavigationTree();
    }
}
