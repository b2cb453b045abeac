/*
 * Builds the callables through which a cursor or statement sends progress, log lines and questions
 * to the client. Each captures the session's address and asks for its connection at every call, so
 * it follows a re-attached client, and the session must outlive whatever holds the callable. The
 * last argument of SendCallback is true where the client's answer is then read from the thread's
 * request, and false where the message is only sent.
 */
#include "engine/server/server_callbacks.h"

#include "engine/remote/remote_frame.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace korvex {

TProgressEvent PercentProgressRoutine(TServerSession& session) {
  return [owner = &session](int percent) {
    if (TBaseThread* thread = owner->Thread())
      thread->SendCallback(ckCursorProgress, [&](TFrameWriter& w) { w.WriteInt16(static_cast<int16_t>(percent)); },
                           false);
  };
}

TQueryProgressEvent QueryProgressRoutine(TServerSession& session) {
  return [owner = &session](int percent, bool& abort) {
    TBaseThread* thread = owner->Thread();
    if (thread == nullptr) return;
    // The current abort goes out with the percentage and is replaced only if SendCallback returns
    // true, so a failed exchange leaves it as the operation set it.
    if (thread->SendCallback(
            ckStatementProgress,
            [&](TFrameWriter& w) {
              w.WriteInt16(static_cast<int16_t>(percent));
              w.WriteFlag(abort);
            },
            true))
      abort = thread->Request().ReadFlag();
  };
}

TSteppedProgressEvent SteppedProgressRoutine(TServerSession& session) {
  return [owner = &session](const std::string& message, int step) {
    if (TBaseThread* thread = owner->Thread())
      thread->SendCallback(
          ckProgressText,
          [&](TFrameWriter& w) {
            w.WriteText(message);
            w.WriteInt16(static_cast<int16_t>(step));
          },
          false);
  };
}

TLogEvent LogRoutine(TServerSession& session) {
  return [owner = &session](const std::string& message) {
    if (TBaseThread* thread = owner->Thread())
      thread->SendCallback(ckLogMessage, [&](TFrameWriter& w) { w.WriteText(message); }, false);
  };
}

TDataLostEvent DataLostRoutine(TServerSession& session) {
  return [owner = &session](TDataLossCause cause, const std::string& context, bool& continueFlag, bool& stopAsking) {
    TBaseThread* thread = owner->Thread();
    if (thread == nullptr) return;
    if (thread->SendCallback(
            ckCursorQuestion,
            [&](TFrameWriter& w) {
              w.WriteUInt8(cause);
              w.WriteText(context);
              w.WriteFlag(continueFlag);
              w.WriteFlag(stopAsking);
            },
            true)) {
      TFrameReader& answer = thread->Request();
      // The answers are read in the order the flags were written; swapping these two lines would
      // exchange their meanings.
      continueFlag = answer.ReadFlag();
      stopAsking = answer.ReadFlag();
    }
  };
}

}  // namespace korvex
