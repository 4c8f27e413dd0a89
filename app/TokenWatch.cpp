#include "app/TokenWatch.h"

#include "token/TokenSerial.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

TokenWatch::TokenWatch(TokenWatchWindow& window, InsertionSequence insertionSequence,
                       std::chrono::milliseconds pollInterval)
    : window_(window),
      insertionSequence_(std::move(insertionSequence)),
      pollInterval_(pollInterval),
      worker_([this](std::stop_token stop) {
          result_ = run(std::move(stop));
          return WorkResult{result_, QString()};
      }) {}

TokenWatch::~TokenWatch() = default;

void TokenWatch::start() {
    worker_.start();
}

void TokenWatch::requestStop() {
    worker_.cancel();
}

bool TokenWatch::pause(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, pollInterval_, [] { return false; });
    return !stop.stop_requested();
}

bool TokenWatch::readToken(unsigned long slot, QString& serialNumber) {
    CK_TOKEN_INFO info{};
    const CK_RV rv =
        context_.call([&](CK_FUNCTION_LIST& f) { return f.C_GetTokenInfo(slot, &info); });
    if (rv != CKR_OK) {
        return false;
    }
    serialNumber = tokenSerialText(info);
    return true;
}

void TokenWatch::handleEvent(unsigned long slot) {
    QString serialNumber;
    present_ = readToken(slot, serialNumber);
    if (present_) {
        // A token swapped between two looks: the work for the one before ends first.
        endSequence();
        window_.tokenArrived(serialNumber);
        sequence_ = std::make_unique<Worker>([this](std::stop_token stop) {
            insertionSequence_(std::move(stop));
            return WorkResult{};
        });
        sequence_->start();
    } else {
        // Stopped first, so that it opens nothing more while the window lets the token go.
        if (sequence_) {
            sequence_->cancel();
        }
        window_.tokenLeft();
        endSequence();
    }
}

void TokenWatch::endSequence() {
    if (!sequence_) {
        return;
    }
    sequence_->cancel();
    while (!sequence_->wait(std::chrono::seconds(1))) {
    }
    sequence_.reset();
}

int TokenWatch::run(std::stop_token stop) {
    if (!context_.bind()) {
        return 1;
    }
    CK_ULONG count = 0;
    context_.call([&](CK_FUNCTION_LIST& f) { return f.C_GetSlotList(CK_TRUE, nullptr, &count); });
    if (count == 0) {
        window_.restartTicker();
    }
    std::vector<CK_SLOT_ID> slotList(count);
    if (count > 0 && context_.call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetSlotList(CK_TRUE, slotList.data(), &count);
        }) != CKR_OK) {
        count = 0;
    }
    CK_SLOT_ID lastSlot = 0;
    if (count > 0) {
        // A token already in at start: no insertion sequence until the module reports an event.
        lastSlot = slotList.front();
        QString serialNumber;
        readToken(lastSlot, serialNumber);
        present_ = true;
        window_.tokenArrived(serialNumber);
    }
    watching_ = true;

    while (!stop.stop_requested()) {
        CK_SLOT_ID slot = lastSlot;
        const CK_RV rv = context_.call([&](CK_FUNCTION_LIST& f) {
            return f.C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
        });
        if (rv == CKR_OK) {
            lastSlot = slot;
            handleEvent(lastSlot);
            continue;
        }
        if (rv != CKR_NO_EVENT) {
            // A module that cannot report events: look at the last slot instead, act only when
            // the token came or went, and keep the same pace as without events.
            QString serialNumber;
            if (readToken(lastSlot, serialNumber) != present_) {
                handleEvent(lastSlot);
            }
        }
        if (!pause(stop)) {
            break;
        }
    }
    endSequence();
    return 0;
}
