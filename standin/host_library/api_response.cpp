#include "webapi_host.h"

namespace QUMO {

APIResponse::APIResponse()
    : output_enabled_(true),
      answered_(false),
      success_(false),
      error_code_(0) {}

APIResponse::~APIResponse() = default;

void APIResponse::SetSuccess(const Json::Value& data) {
  answered_ = true;
  success_ = true;
  error_code_ = 0;
  data_ = data;
}

void APIResponse::SetSuccess(Json::Value&& data) {
  answered_ = true;
  success_ = true;
  error_code_ = 0;
  data_ = Json::Value();
  data_.swap(data);
}

void APIResponse::SetError(int code, const Json::Value& data) {
  answered_ = true;
  success_ = false;
  error_code_ = code;
  data_ = data;
}

void APIResponse::SetEnableOutput(bool enable) { output_enabled_ = enable; }

bool APIResponse::IsOutputEnabled() const { return output_enabled_; }

bool APIResponse::IsAnswered() const { return answered_; }

bool APIResponse::IsSuccess() const { return success_; }

int APIResponse::ErrorCode() const { return error_code_; }

const Json::Value& APIResponse::Data() const { return data_; }

Json::Value APIResponse::ToJson() const {
  Json::Value answer(Json::objectValue);
  answer["success"] = success_;
  if (success_) {
    answer["data"] = data_;
  } else {
    answer["error"]["code"] = error_code_;
  }
  return answer;
}

}  // namespace QUMO
