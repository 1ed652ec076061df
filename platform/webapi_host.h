// The web API host's interface to its plug-ins: the request handed to a
// handler, the response it answers through, the encoding helpers and the
// localized-string bundle. The host library defines every function declared
// here; a plug-in only calls them.
#ifndef QUMO_PLATFORM_WEBAPI_HOST_H_
#define QUMO_PLATFORM_WEBAPI_HOST_H_

#include <json/value.h>

#include <string>

namespace QUMO {

// The outcome of reading one parameter with a check: either a usable value
// or the mark that the parameter cannot be used.
template <typename T>
class APIParameter {
 public:
  // An invalid parameter: IsInvalid() is true and Get() gives T().
  APIParameter();
  explicit APIParameter(const T& value);

  // True when the parameter was absent, of the wrong JSON type or refused by
  // the validator. A caller must not rely on Get() then.
  bool IsInvalid() const;

  // The value; meaningful only when IsInvalid() is false.
  const T& Get() const;

 private:
  bool invalid_;
  T value_;
};

extern template class APIParameter<std::string>;

// One request as the host received it: named parameters, each a typed JSON
// value. The host owns the object for the duration of the handler call.
class APIRequest {
 public:
  enum PARAM_NECESSITY {
    // The parameter must be present and a JSON string (the empty string
    // counts as present).
    PARAM_REQUIRED = 0,
    // An absent parameter is valid and reads as the empty string (the
    // validator is not asked); a present one must still be a JSON string.
    PARAM_OPTIONAL = 1,
  };

  using StringValidator = bool (*)(const std::string&);

  // The parameters are the members of |params|, which must be a JSON object
  // (anything else gives a request without parameters).
  explicit APIRequest(const Json::Value& params);
  ~APIRequest();
  APIRequest(const APIRequest&) = delete;
  APIRequest& operator=(const APIRequest&) = delete;

  // True when the request carries a parameter of that name, whatever its
  // value (a JSON null included).
  bool HasParam(const std::string& name) const;

  // The parameter's value, or a copy of |fallback| when it is absent.
  Json::Value GetParam(const std::string& name,
                       const Json::Value& fallback) const;

  // The parameter as a string, checked: invalid when the necessity is not
  // met, when the value is not a JSON string, or when |validator| (may be
  // null) refuses it.
  APIParameter<std::string> GetAndCheckString(const std::string& name,
                                              PARAM_NECESSITY necessity,
                                              StringValidator validator) const;

  // Every parameter, as the JSON object the request was built from.
  const Json::Value& Params() const;

 private:
  Json::Value params_;
};

// The answer to one request. Exactly one of SetSuccess or SetError is
// expected per request, unless the handler turned the host's output off; a
// later call replaces an earlier one.
class APIResponse {
 public:
  APIResponse();
  ~APIResponse();
  APIResponse(const APIResponse&) = delete;
  APIResponse& operator=(const APIResponse&) = delete;

  // Answers success with |data| (null for methods that return nothing).
  void SetSuccess(const Json::Value& data = Json::Value());
  // The same, taking |data| over rather than copying it, so that a large
  // answer exists once; |data| is left null.
  void SetSuccess(Json::Value&& data);

  // Answers failure with |code|; |data| is kept but not shown to clients.
  void SetError(int code, const Json::Value& data = Json::Value());

  // false: the host writes nothing for this request; what the handler writes
  // to standard output is the whole HTTP response.
  void SetEnableOutput(bool enable);

  bool IsOutputEnabled() const;
  // True once SetSuccess or SetError was called.
  bool IsAnswered() const;
  bool IsSuccess() const;
  int ErrorCode() const;
  const Json::Value& Data() const;

  // The answer as the host sends it: {"success":true,"data":DATA} or
  // {"success":false,"error":{"code":CODE}}. Before any answer it is an
  // error answer with code 0.
  Json::Value ToJson() const;

 private:
  bool output_enabled_;
  bool answered_;
  bool success_;
  int error_code_;
  Json::Value data_;
};

class WebUtils {
 public:
  // Percent-encodes every byte outside A-Z a-z 0-9 '-' '_' '.' '~' as %XX
  // (upper-case hex). A null |text| gives the empty string.
  static std::string EncodeURL(const char* text);

  // Escapes & < > " ' as HTML entities (&amp; &lt; &gt; &quot; &#39;) so
  // that the text shows as plain text. |keep_newlines| true leaves line feeds
  // as they are; false writes them as <br>. Every other byte, a CR included,
  // is copied unchanged.
  static std::string EncodeHtml(const std::string& text, bool keep_newlines);
};

}  // namespace QUMO

// Localized texts of the host's language ("enu"), from the sections named at
// construction (a null name ends the list). The texts are read once, at
// construction, from the file enu.strings in the directory QUMO_STRINGS_DIR
// names, else in the host's own strings folder; a file that cannot be read
// is logged and gives the empty text for every key.
class StringBundle {
 public:
  StringBundle(const char* section1, const char* section2, const char* section3,
               const char* section4, const char* section5,
               const char* section6);
  ~StringBundle();
  StringBundle(const StringBundle&) = delete;
  StringBundle& operator=(const StringBundle&) = delete;

  // The text of |key|, looked up in the sections in the order given; the
  // empty text when no section has it (never null, never the key itself).
  // |section| non-empty restricts the lookup to that section. The text is
  // owned by the bundle and stays valid while the bundle lives.
  const char* Text(const char* key, const char* section) const;

 private:
  struct Texts;
  Texts* texts_;
};

#endif  // QUMO_PLATFORM_WEBAPI_HOST_H_
