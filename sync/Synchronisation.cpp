/*
 * Runs one synchronisation: it reports the token's certificates to the service and carries out
 * what the answer asks for. run waits for the holder's turn, sends the request, applies the ticker
 * and menu data, passes the commands to carryOut in the order received, and leaves the certificate
 * requests to the work items. A Run object carries the call frame, the token context and a
 * postponed deletion through these steps. Commands that change the token are reported back through
 * report only after the change has succeeded, and the window's state is changed through its update
 * function.
 */
#include "sync/Synchronisation.h"

#include "sync/AuthorityPins.h"
#include "sync/CertificateReport.h"
#include "sync/LastSynchronisation.h"
#include "sync/StickerColour.h"
#include "token/TokenContext.h"

#include <utility>

namespace {

// changeSoPin's answer when the current SO PIN was refused.
constexpr CK_RV kSoLoginFailed = 1;

// Deletes every certificate, then every public key, then every private key (at most 20 of each,
// as the listings give them); false when the token went in the middle.
bool emptyToken(TokenContext& token) {
    // All three listings are complete before the first deletion, so no listing runs over objects
    // that are being removed.
    std::vector<TokenCertificate> certificates;
    std::vector<QByteArray> publicKeys;
    std::vector<QByteArray> privateKeys;
    TokenObjects::listCertificates(token, certificates);
    TokenObjects::listPublicKeys(token, publicKeys);
    TokenObjects::listPrivateKeys(token, privateKeys);
    for (const TokenCertificate& certificate : certificates) {
        TokenObjects::deleteCertificate(certificate.containerName, token);
    }
    for (const QByteArray& container : publicKeys) {
        TokenObjects::deletePublicKey(container, token);
    }
    for (const QByteArray& container : privateKeys) {
        TokenObjects::deletePrivateKey(container, token);
    }
    // The results of the single deletions are not looked at; being able to read the token
    // information afterwards is what decides the answer.
    CK_TOKEN_INFO info{};
    return token.readTokenInfo(info);
}

// The history's name for a command word; nothing for the words that are no command of their own.
std::optional<AuthorityCommand> historyCommand(TokenState kind) {
    // Several words share one history name, so ReOperation appears as an unlock and Lost as a
    // lock.
    switch (kind) {
        case TokenState::Initialize:
        case TokenState::PermanentInitialized:
            return AuthorityCommand::Initialise;
        case TokenState::Unlock:
        case TokenState::ReOperation:
            return AuthorityCommand::Unlock;
        case TokenState::Lock:
        case TokenState::Lost:
            return AuthorityCommand::Lock;
        case TokenState::ChangeSoPin:
            return AuthorityCommand::ChangeSoPin;
        default:
            return std::nullopt;
    }
}

}  // namespace

// What the steps of one synchronisation share. The frame is made once from the window's state at
// the start, and the commands' reports go through it too. deleteRevoked is filled by carryOut and
// read after the command loop.
struct Synchronisation::Run {
    ServiceCallFrame frame;
    std::stop_token stop;
    TokenContext token;
    std::optional<TokenWs::TokenBehavior> deleteRevoked;
};

// unwrapPin is copied into unwrapPin_ and then moved into workItems_. Members are initialised in
// the order of their declaration, so unwrapPin_ must be declared first or it would copy a
// moved-from function.
Synchronisation::Synchronisation(const WindowServices& services,
                                 CallFrameInputsSource callFrameInputs,
                                 AuthorityPins::Unwrap unwrapPin)
    : services_(services),
      callFrameInputs_(std::move(callFrameInputs)),
      unwrapPin_(unwrapPin),
      workItems_(services, std::move(unwrapPin)) {}

void Synchronisation::tell(const QString& text, MessageIcon icon) const {
    services_.dialogs.showMessage(text, services_.texts(TextId::Caption), icon);
}

void Synchronisation::run(const std::stop_token& stop) {
    // The guard lives until run returns, so each early return below gives the turn back as well.
    const std::optional<HolderTurn::Guard> turn = services_.turn.take(stop);
    if (!turn) {
        return;
    }
    // Set before the service is called, so the counter has this value even when the call fails.
    services_.window.update(
        [](WindowStateData& state) { state.noticeCounter = kNoticeCounterSynchronised; });
    Run run{ServiceCallFrame(callFrameInputs_(services_.window.snapshot()), services_.dialogs,
                             services_.texts),
            stop,
            {},
            std::nullopt};

    // Kept beyond the request because the work items receive the same list together with the
    // answer.
    std::vector<TokenCertificate> sent;
    run.token.openSession();
    TokenObjects::listCertificates(run.token, sent);
    TokenWs::TokenWSRequest request = run.frame.newRequest();
    for (const TokenCertificate& certificate : sent) {
        request.certificateRequests << CertificateReport::describe(certificate.certificate.get());
    }
    // The call asks for neither a wait dialog nor a message when the service cannot be reached.
    CallOptions options;
    options.showWait = false;
    options.reportTransportFailure = false;
    options.stop = stop;
    const CallOutcome outcome = run.frame.call(ServiceOperation::GetTokenInfo, request, options);
    // Recorded before the verdict is acted on, so failed calls are recorded too and not just
    // successful ones.
    LastSynchronisation::record(outcome.verdict, stop);
    if (outcome.verdict == CallVerdict::TransportFailure ||
        outcome.verdict == CallVerdict::NoResult) {
        // No new ticker data has come, so the ticker is restarted with the state it already has.
        services_.window.restartTicker();
        return;
    }
    if (!outcome.done()) {
        return;  // the frame showed the service's message
    }
    const TokenWs::TokenWSResponse& answer = *outcome.response;
    if (answer.tokenInfo) {
        applyTicker(*answer.tokenInfo);
        applyMenuLink(*answer.tokenInfo);
    }
    for (const TokenWs::TokenBehavior& command : answer.tokenBehaviors) {
        // Checked between commands: one that has begun is not cut off here, but those after it and
        // the work items are left out.
        if (stop.stop_requested()) {
            return;
        }
        const TokenState kind = TokenStateWords::state(command.type.value_or(QString()));
        const std::optional<AuthorityOutcome> outcome = carryOut(run, kind, command);
        const std::optional<AuthorityCommand> done = historyCommand(kind);
        // Failed commands go into the history too, with their outcome. The callback is optional,
        // and words that are no command of their own have no outcome to record.
        if (outcome && done && services_.recordAuthorityCommand) {
            services_.recordAuthorityCommand(*done, *outcome);
        }
    }
    // Must follow the loop, because a deletion command anywhere in the answer has to be in
    // run.deleteRevoked by now.
    workItems_.process(run.frame, run.token, answer.certificateRequests, sent, run.deleteRevoked,
                       stop);
}

void Synchronisation::applyTicker(const TokenWs::TokenInfo& info) {
    // The four fields are taken together or not at all. A field that is present but unusable is
    // milder: below, it only leaves its own part of the ticker as it was.
    if (!info.stickerContent || !info.stickerUrl || !info.stickerTextColor ||
        !info.stickerBgrColor) {
        return;
    }
    const std::optional<quint32> text = parseStickerColour(*info.stickerTextColor);
    const std::optional<quint32> left = parseStickerColour(*info.stickerBgrColor);
    services_.window.update([&](WindowStateData& state) {
        // A colour that cannot be parsed keeps the current one: "#FF0000" sets 0x000000FF, while
        // "red" changes nothing.
        state.tickerColours.text = text.value_or(state.tickerColours.text);
        state.tickerColours.left = left.value_or(state.tickerColours.left);
        if (!info.stickerContent->isEmpty()) {
            state.tickerText = *info.stickerContent;
        }
        if (!info.stickerUrl->isEmpty()) {
            state.tickerAddress = *info.stickerUrl;
        }
    });
    services_.window.restartTicker();
}

void Synchronisation::applyMenuLink(const TokenWs::TokenInfo& info) {
    // An empty name rejects the whole link, but an empty address is accepted and replaces the
    // current one.
    if (!info.enableMenulink || !info.menulinkName || !info.menulinkUrl ||
        info.menulinkName->isEmpty()) {
        return;
    }
    services_.window.update([&info](WindowStateData& state) {
        state.menuLabel = QLatin1Char(' ') + *info.menulinkName;
        state.aboutUrl = *info.menulinkUrl;
    });
    // The tree is rebuilt after the state update so that it can show the new label, and the wait
    // dialog has to be closed again once it is done.
    services_.dialogs.showWait(services_.texts(TextId::PleaseWait));
    services_.window.buildNavigationTree();
    services_.dialogs.closeWait();
}

std::optional<AuthorityOutcome> Synchronisation::carryOut(Run& run, TokenState kind,
                                                          const TokenWs::TokenBehavior& command) {
    TokenContext& token = run.token;
    // A command that logs the token out also ends the PIN gate's login.
    const auto loggedOut = [this, &token] {
        token.logout();
        services_.window.update([](WindowStateData& state) { state.pinVerified = false; });
    };
    switch (kind) {
        case TokenState::Initialize:
        case TokenState::PermanentInitialized:
        case TokenState::Unlock:
        case TokenState::ReOperation: {
            // Both PINs are opened before the token is touched, so a pair that cannot be opened
            // leaves the token as it was.
            const auto pinPair =
                AuthorityPins::unwrapPair(unwrapPin_, command.sopin, command.userpin);
            if (!pinPair) {
                return AuthorityOutcome::PinsNotOpened;
            }
            if (token.openSession() != OpenSessionResult::Open) {
                return AuthorityOutcome::TokenGone;
            }
            const auto& [soPin, userPin] = *pinPair;
            // PKCS #11 refuses an SO login while the user is logged in, so any login has to end
            // before the reset.
            loggedOut();
            if (const AuthorityOutcome reset = AuthorityPins::resetUserPin(
                    token, soPin, userPin, services_.dialogs, services_.texts);
                reset != AuthorityOutcome::Done) {
                return reset;
            }
            const bool initialise =
                kind == TokenState::Initialize || kind == TokenState::PermanentInitialized;
            if (initialise) {
                // The reset comes first because this login uses the new user PIN, and private
                // objects can be deleted only by a logged-in user. If this step fails, the PIN has
                // already been changed and is not put back.
                if (token.loginUser(userPin.view()) != CKR_OK || !emptyToken(token)) {
                    token.logout();
                    return AuthorityOutcome::TokenGone;  // nothing is reported
                }
                token.logout();
                // The flag is set before the tree is rebuilt, so that the tree can be drawn for an
                // empty token.
                services_.window.update([](WindowStateData& state) { state.tokenEmpty = true; });
                services_.window.buildNavigationTree();
            }
            // A readable copy of the PIN, needed only for the message. It is wiped on the line
            // after the report, whether or not the service accepted it.
            QString shown = QString::fromUtf8(userPin.view());
            const bool reported = report(
                run, kind, initialise ? TextId::TokenInitialisedDone : TextId::PinResetDone, shown);
            wipeText(shown);
            // NotReported means that the token has been changed but the service did not confirm
            // the report; nothing is undone.
            return reported ? AuthorityOutcome::Done : AuthorityOutcome::NotReported;
        }
        case TokenState::Lock:
        case TokenState::Lost:
            token.openSession();
            // The PIN gate is closed before the attempt, so it stays closed even when the PIN
            // turns out not to be locked.
            services_.window.update([](WindowStateData& state) { state.pinVerified = false; });
            // Reported only once the PIN is locked, also when it already was; a token that went
            // in the middle is not.
            switch (token.blockUserPin()) {
                case BlockPinResult::Locked:
                    break;
                case BlockPinResult::TokenGone:
                    return AuthorityOutcome::TokenGone;
                case BlockPinResult::NotLocked:
                    return AuthorityOutcome::TokenRefused;
            }
            return report(run, kind, std::nullopt) ? AuthorityOutcome::Done
                                                   : AuthorityOutcome::NotReported;
        case TokenState::ChangeSoPin: {
            // The second PIN of the pair is the new SO PIN here, not a user PIN as in the commands
            // above.
            const auto pinPair =
                AuthorityPins::unwrapPair(unwrapPin_, command.sopin, command.newSopin);
            if (!pinPair) {
                return AuthorityOutcome::PinsNotOpened;
            }
            if (token.openSession() != OpenSessionResult::Open) {
                return AuthorityOutcome::TokenGone;
            }
            loggedOut();
            const CK_RV changed = token.changeSoPin(pinPair->first.view(), pinPair->second.view());
            // Tested ahead of the general failure, since only a refused SO PIN calls for the
            // message about the remaining tries.
            if (changed == kSoLoginFailed) {
                AuthorityPins::tellSoPinRefused(token, services_.dialogs, services_.texts);
                return AuthorityOutcome::SoPinRefused;
            }
            if (changed != CKR_OK) {
                return AuthorityOutcome::TokenRefused;
            }
            // The SO login ends before the report, so it is not left open during the service call.
            token.logout();
            return report(run, kind, std::nullopt) ? AuthorityOutcome::Done
                                                   : AuthorityOutcome::NotReported;
        }
        case TokenState::DeleteRevokedCert:
            // Only stored here. When an answer holds several of these commands, the last one
            // replaces the others.
            run.deleteRevoked = command;
            return std::nullopt;  // carried out with the revocations among the work items
        default:
            return std::nullopt;  // work-item words and unknown ones are no commands
    }
}

bool Synchronisation::report(Run& run, TokenState done, std::optional<TextId> success,
                             const QString& newUserPin) {
    // Sends the command's own word back as the sole behaviour of a fresh request.
    TokenWs::TokenWSRequest request = run.frame.newRequest();
    TokenWs::TokenBehavior behavior;
    behavior.type = TokenStateWords::word(done);
    request.tokenBehaviors = {behavior};
    CallOptions options;
    options.reportTransportFailure = false;
    options.stop = run.stop;
    if (!run.frame.call(ServiceOperation::SetStatusInfo, request, options).done()) {
        return false;
    }
    // Reached only once the service has accepted the report. Commands without a success text, such
    // as a lock, finish silently.
    if (success) {
        QString text = fillTexts(services_.texts(*success), {newUserPin});
        tell(text, MessageIcon::Information);
        // The filled text may contain the new user PIN, so it is wiped as soon as the message has
        // been shown.
        wipeText(text);
    }
    return true;
}
