#pragma once

#include "app/WindowOptions.h"
#include "service/CallFrame.h"
#include "tests/service/ReferenceServiceProcess.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class CTokenManagerDlg;
class QTreeWidget;
class QTreeWidgetItem;

// What the window tests on the reference service share.

// A catalogue of one default authority with one profile of each kind and two provinces: the
// personal profile 11, the enterprise profile 21, the staff profile 31; Hà Nội and Đà Nẵng.
QJsonObject serviceCatalogue();

// The window's options for the simulated token and the service these inputs reach: language-free
// texts, a fast token watch, the real request and PIN forms submitting to the service with the
// test PKI's key sealing, the pending requests of a code and the catalogue from the service. The
// insertion steps are the test's own.
WindowOptions serviceWindowOptions(const CallFrameInputs& inputs);

// The tree's item with this caption; null when there is none.
QTreeWidgetItem* navigationItem(QTreeWidget* tree, const QString& caption);

// The requests of one operation the service recorded, in order (their "request" objects).
QList<QJsonObject> recordedRequests(const ReferenceServiceProcess& service,
                                    const QString& operation);

// What the holder does first on each tick of a window test: records and accepts a message box,
// or types the PIN into the PIN prompt. False when neither was showing.
bool answerBoxOrPinPrompt(CTokenManagerDlg& window, QStringList& boxes, const QString& pin);
