/*
 * Brings a TokenContext up in two steps, the module and then the session, and turns a failure of
 * either into a message and an exit code. openToken binds by itself, so a caller may pass a fresh
 * context.
 */
#include "cli/Verb.h"

#include "token/TokenContext.h"

ExitCode bindModule(TokenContext& context, VerbEnvironment& environment) {
    // A context that is already bound is not bound again, so a caller may call bindModule first
    // and openToken later.
    if (context.isBound() || context.bind()) {
        return ExitCode::Ok;
    }
    environment.fail(QStringLiteral("the token module %1 cannot be loaded")
                         .arg(QString::fromLocal8Bit(TokenContext::modulePath())));
    return ExitCode::ModuleMissing;
}

ExitCode openToken(TokenContext& context, VerbEnvironment& environment) {
    if (const ExitCode bound = bindModule(context, environment); bound != ExitCode::Ok) {
        return bound;
    }
    switch (context.openSession()) {
        case OpenSessionResult::Open:
            return ExitCode::Ok;
        case OpenSessionResult::NoToken:
        case OpenSessionResult::NoTokenOnSecondListing:
            environment.fail(exitCodeMeaning(ExitCode::NoToken));
            return ExitCode::NoToken;
        // These share one message and the code Failed.
        case OpenSessionResult::NotBound:
        case OpenSessionResult::OutOfMemory:
        case OpenSessionResult::ListingFailed:
        case OpenSessionResult::OpenFailed:
            break;
    }
    environment.fail(QStringLiteral("the token cannot be read"));
    return ExitCode::Failed;
}
