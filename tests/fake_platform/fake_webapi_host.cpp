// The host's classes as a plug-in sees them, after their declarations: the
// request, the response, the encoders, and the string bundle, whose texts
// are those the live fake was given.
#include <map>
#include <string>

#include "tests/fake_platform/fake_platform.h"
#include "webapi_host.h"

namespace QUMO {

template <typename T>
APIParameter<T>::APIParameter() : invalid_(true), value_() {}

// Any value given makes the parameter valid, even an empty one; validity is separate from content.
template <typename T>
APIParameter<T>::APIParameter(const T& value)
    : invalid_(false), value_(value) {}

template <typename T>
bool APIParameter<T>::IsInvalid() const {
  return invalid_;
}

// Does not check validity: an invalid parameter gives the default value of T, so callers ask
// IsInvalid first.
template <typename T>
const T& APIParameter<T>::Get() const {
  return value_;
}

// The member definitions are visible only in this source file, so each type a plug-in uses must be
// instantiated here or the link fails.
template class APIParameter<std::string>;

// Parameters that are not an object become an empty object, since isMember and get below look
// members up by name.
APIRequest::APIRequest(const Json::Value& params)
    : params_(params.isObject() ? params : Json::Value(Json::objectValue)) {}

APIRequest::~APIRequest() = default;

bool APIRequest::HasParam(const std::string& name) const {
  return params_.isMember(name);
}

// The fallback serves only an absent name; a parameter present with the value null is returned as
// null.
Json::Value APIRequest::GetParam(const std::string& name,
                                 const Json::Value& fallback) const {
  return params_.get(name, fallback);
}

APIParameter<std::string> APIRequest::GetAndCheckString(
    const std::string& name, PARAM_NECESSITY necessity,
    StringValidator validator) const {
  // An absent parameter never reaches the validator: an optional one gives a valid empty string, a
  // required one an invalid parameter.
  if (!HasParam(name)) {
    return necessity == PARAM_OPTIONAL ? APIParameter<std::string>("")
                                       : APIParameter<std::string>();
  }
  const Json::Value& value = params_[name];
  // A value of another type, such as the number 5, is invalid even when the parameter is optional.
  if (!value.isString()) return APIParameter<std::string>();
  const std::string text = value.asString();
  if (validator != nullptr && !validator(text)) {
    return APIParameter<std::string>();
  }
  return APIParameter<std::string>(text);
}

const Json::Value& APIRequest::Params() const { return params_; }

APIResponse::APIResponse()
    : output_enabled_(true),
      answered_(false),
      success_(false),
      error_code_(0) {}

APIResponse::~APIResponse() = default;

void APIResponse::SetSuccess(const Json::Value& data) {
  // The explicit copy selects the overload below, which may then empty its argument without
  // touching the caller's data.
  SetSuccess(Json::Value(data));
}

void APIResponse::SetSuccess(Json::Value&& data) {
  answered_ = true;
  success_ = true;
  error_code_ = 0;
  data_ = Json::Value();
  // |data_| was just reset, so the swap leaves the caller's value null and copies nothing.
  data_.swap(data);
}

// The last answer wins: SetSuccess followed by SetError(1002) reports failure with code 1002.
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
  answer["success"] = answered_ && success_;
  if (answered_ && success_) {
    answer["data"] = data_;
  } else {
    // An unanswered response reads as a failure with code 0. The data given to SetError is left
    // out here and is reachable only through Data.
    answer["error"]["code"] = answered_ ? error_code_ : 0;
  }
  return answer;
}

std::string WebUtils::EncodeURL(const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    // A plain char may be signed, and a negative byte would index kHex out of range. As unsigned,
    // byte 0xC3 splits into 12 and 3 and becomes "%C3".
    const unsigned char byte = static_cast<unsigned char>(*p);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') ||
                            (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' ||
                            byte == '_' || byte == '.' || byte == '~';
    if (unreserved) {
      encoded += static_cast<char>(byte);
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string WebUtils::EncodeHtml(const std::string& text, bool keep_newlines) {
  std::string encoded;
  // Each input byte is encoded once and the output is not scanned again, so text that is already
  // encoded is encoded further: "&lt;" becomes "&amp;lt;".
  for (const char byte : text) {
    switch (byte) {
      case '&':
        encoded += "&amp;";
        break;
      case '<':
        encoded += "&lt;";
        break;
      case '>':
        encoded += "&gt;";
        break;
      case '"':
        encoded += "&quot;";
        break;
      case '\'':
        encoded += "&#39;";
        break;
      case '\n':
        encoded += keep_newlines ? "\n" : "<br>";
        break;
      default:
        encoded += byte;
    }
  }
  return encoded;
}

}  // namespace QUMO

// A vector keeps the sections in constructor order, which decides which text wins when two
// sections share a key.
struct StringBundle::Texts {
  std::vector<std::pair<std::string, std::map<std::string, std::string>>>
      sections;
};

StringBundle::StringBundle(const char* section1, const char* section2,
                           const char* section3, const char* section4,
                           const char* section5, const char* section6)
    : texts_(new Texts) {
  const qumo::test::FakePlatform* fake = qumo::test::FakePlatform::Installed();
  for (const char* name :
       {section1, section2, section3, section4, section5, section6}) {
    // The first null ends the list, so section names after it are ignored.
    if (name == nullptr) break;
    std::map<std::string, std::string> section;
    if (fake != nullptr) {
      const auto found = fake->texts().find(name);
      // The texts are copied, so a text set on the fake later does not reach a bundle already
      // built. A section the fake lacks stays in the list, empty.
      if (found != fake->texts().end()) section = found->second;
    }
    texts_->sections.emplace_back(name, std::move(section));
  }
}

StringBundle::~StringBundle() { delete texts_; }

const char* StringBundle::Text(const char* key, const char* section) const {
  if (key == nullptr) return "";
  // A null or empty section name searches all the bundle's sections in order.
  const bool restricted = section != nullptr && *section != '\0';
  for (const auto& [name, texts] : texts_->sections) {
    if (restricted && name != section) continue;
    const auto found = texts.find(key);
    // The pointer refers to the bundle's own copy and is valid only while the bundle lives.
    if (found != texts.end()) return found->second.c_str();
  }
  return "";
}
