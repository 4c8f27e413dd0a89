/*
 * Connects a token manager window to the reference service for the window tests and lets a test
 * look at both ends. serviceWindowOptions supplies the callbacks through which the window loads
 * its catalogue, fetches pending requests and submits forms, and each of these calls builds its
 * own ServiceCallFrame from the same inputs. A test then finds tree items by caption, answers
 * prompts while their event loops run, and reads back what the service recorded.
 */
#include "tests/ui/ServiceWindow.h"

#include "app/CTokenManagerDlg.h"
#include "ui/FormRegistry.h"

#include "pin/PinForms.h"
#include "requests/RequestForms.h"
#include "requests/RequestSubmission.h"
#include "service/CertificationCatalogue.h"
#include "sync/WorkItems.h"
#include "tests/app/FakeTexts.h"
#include "tests/requests/TestbedSealing.h"
#include "token/TokenContext.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using namespace std::chrono_literals;

QJsonObject serviceCatalogue() {
    const QJsonArray provinces{QStringLiteral("Hà Nội"), QStringLiteral("Đà Nẵng")};
    // Wraps a single profile in the list form of the catalogue: profiles(21, "Enterprise") gives
    // an object whose "profiles" array has one entry with id 21.
    const auto profiles = [](int id, const QString& name) {
        return QJsonObject{
            {QStringLiteral("profiles"),
             QJsonArray{QJsonObject{{QStringLiteral("certificationProfileId"), id},
                                    {QStringLiteral("certificationProfileName"), name}}}}};
    };
    // The same province array goes into the authority and the top level, so the two lists cannot
    // drift apart.
    return {{QStringLiteral("certificationProfiles"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("caName"), QStringLiteral("Test CA")},
                 {QStringLiteral("usedAsDefault"), true},
                 {QStringLiteral("provinces"), provinces},
                 {QStringLiteral("personalProfile"), profiles(11, QStringLiteral("Personal"))},
                 {QStringLiteral("enterpriseProfile"), profiles(21, QStringLiteral("Enterprise"))},
                 {QStringLiteral("staffProfile"), profiles(31, QStringLiteral("Staff"))}}}},
            {QStringLiteral("provinces"), provinces}};
}

// The callbacks run after this function has returned, so they capture inputs by value and do not
// depend on the caller's object.
WindowOptions serviceWindowOptions(const CallFrameInputs& inputs) {
    WindowOptions options;
    options.texts = fakeText;
    options.pollInterval = 20ms;
    options.downloadAreaReachable = [](std::stop_token) { return false; };
    options.catalogueLoad = [inputs](CertificationCatalogue& catalogue, const WindowStateData&,
                                     Dialogs& dialogs, const std::stop_token& stop) {
        loadCatalogue(ServiceCallFrame(inputs, dialogs), catalogue, stop);
    };
    options.fetchPendingRequests = [inputs](const WindowServices& services, const QString& code,
                                            const std::stop_token& stop) {
        // Each fetch starts from a fresh context, which is dropped when the fetch ends.
        TokenContext context;
        const ServiceCallFrame frame(inputs, services.dialogs, services.texts);
        WorkItems(services, [](const QString&, int) {
            return std::optional<Secret>();
        }).fetchPending(frame, context, code, stop);
    };
    options.registerForms = [inputs](FormRegistry& registry, const WindowServices& services) {
        registerPinForms(registry, services.texts);
        registerRequestForms(
            registry, services.texts, services.dialogs,
            [&services, inputs](const RequestState& state, const RequestInput& input,
                                const std::stop_token& stop) {
                // The frame is built for each submission. services is held by reference, so it
                // must outlive the registered forms.
                const ServiceCallFrame frame(inputs, services.dialogs, services.texts);
                return RequestSubmission(frame, services.dialogs, services.texts, services.logIn,
                                         testbedKeySealing())
                    .submitRequest(state, input, stop);
            });
    };
    return options;
}

QTreeWidgetItem* navigationItem(QTreeWidget* tree, const QString& caption) {
    // The iterator also visits nested items, parents before children, so the first match wins when
    // a caption occurs twice.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->text(0) == caption) {
            return *it;
        }
    }
    return nullptr;
}

QList<QJsonObject> recordedRequests(const ReferenceServiceProcess& service,
                                    const QString& operation) {
    QList<QJsonObject> found;
    for (const RecordedRequest& request : service.requests()) {
        if (request.summary.value(QStringLiteral("operation")).toString() == operation) {
            // A matching record without a "request" object still adds an empty one, so the list's
            // size stays the number of calls.
            found << request.summary.value(QStringLiteral("request")).toObject();
        }
    }
    return found;
}

bool answerBoxOrPinPrompt(CTokenManagerDlg& window, QStringList& boxes, const QString& pin) {
    // The box comes first because it may lie over an open form. One tick answers one prompt at
    // most.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes << box->text();
        box->accept();
        return true;
    }
    if (QDialog* prompt = window.forms().openForm(FormKind::PinPrompt);
        prompt != nullptr && prompt->isVisible()) {
        // The unnamed lookup takes the first line edit found, so it relies on the prompt having
        // its PIN field there.
        prompt->findChild<QLineEdit*>()->setText(pin);
        prompt->accept();
        return true;
    }
    return false;
}
