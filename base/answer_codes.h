// The codes of the module's error answers (SetError). The host's own codes
// stay below 1000.
#ifndef QUMO_BASE_ANSWER_CODES_H_
#define QUMO_BASE_ANSWER_CODES_H_

namespace dr {

enum AnswerCode {
  // A parameter missing, of the wrong JSON type or out of its range; for
  // `set` also a target kind outside the three.
  kBadParameter = 1001,
  // A read that failed: the stored policy or time zone, or the log store.
  kReadFailed = 1002,
  // A write that failed or was refused: the policy over the snapshot limit
  // or not stored, the time zone not stored, the log not cleared, the
  // download not written.
  kWriteFailed = 1003,
};

}  // namespace dr

#endif  // QUMO_BASE_ANSWER_CODES_H_
