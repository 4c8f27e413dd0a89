#pragma once

#include "requests/RequestSubmission.h"
#include "settings/TextSource.h"

class Dialogs;
class FormRegistry;

// The request forms: the request type with its authentication code, the registration, re-issue
// and renewal forms, and the compensation prompt. submit runs on the form's worker thread when
// the holder confirms.
void registerRequestForms(FormRegistry& registry, const TextSource& texts, Dialogs& dialogs,
                          SubmitRequest submit);
