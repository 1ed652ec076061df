#include "webapi_host.h"

namespace QUMO {

namespace {

Json::Value ObjectOrEmpty(const Json::Value& params) {
  return params.isObject() ? params : Json::Value(Json::objectValue);
}

}  // namespace

APIRequest::APIRequest(const Json::Value& params)
    : params_(ObjectOrEmpty(params)) {}

APIRequest::~APIRequest() = default;

bool APIRequest::HasParam(const std::string& name) const {
  return params_.isMember(name);
}

Json::Value APIRequest::GetParam(const std::string& name,
                                 const Json::Value& fallback) const {
  return params_.get(name, fallback);
}

APIParameter<std::string> APIRequest::GetAndCheckString(
    const std::string& name, PARAM_NECESSITY necessity,
    StringValidator validator) const {
  if (!HasParam(name)) {
    if (necessity == PARAM_OPTIONAL) return APIParameter<std::string>("");
    return APIParameter<std::string>();
  }
  const Json::Value& value = params_[name];
  if (!value.isString()) return APIParameter<std::string>();
  const std::string text = value.asString();
  if (validator != nullptr && !validator(text)) {
    return APIParameter<std::string>();
  }
  return APIParameter<std::string>(text);
}

const Json::Value& APIRequest::Params() const { return params_; }

}  // namespace QUMO
