#include "log/log_params.h"

#include <json/value.h>
#include <stdint.h>
#include <time.h>

#include <algorithm>

namespace dr {
namespace {

// Reads parameters one by one and remembers whether each could be read.
class ParamReader {
 public:
  explicit ParamReader(const QUMO::APIRequest& request) : request_(request) {}

  bool usable() const { return usable_; }

  // A JSON integer of 32 bits (12.0 is one, 1.5 and 2147483648 are not),
  // kept at |floor| or above.
  int32_t Int32(const char* name, int32_t fallback, int32_t floor) {
    const Json::Value value = Get(name);
    if (value.isNull()) return fallback;
    if (!value.isInt()) return Refuse(fallback);
    return std::max(value.asInt(), floor);
  }

  // A JSON integer of 64 bits, seconds since the epoch; 0 for none.
  time_t Date(const char* name) {
    const Json::Value value = Get(name);
    if (value.isNull()) return 0;
    if (!value.isInt64()) return Refuse(0);
    return static_cast<time_t>(value.asInt64());
  }

  // Text: a string, or a number or boolean as its JSON text.
  std::string Text(const char* name, const char* fallback) {
    const Json::Value value = Get(name);
    if (value.isNull()) return fallback;
    if (!value.isConvertibleTo(Json::stringValue)) return Refuse(fallback);
    return value.asString();
  }

 private:
  Json::Value Get(const char* name) const {
    return request_.GetParam(name, Json::Value());
  }

  template <typename T>
  T Refuse(T fallback) {
    usable_ = false;
    return fallback;
  }

  const QUMO::APIRequest& request_;
  bool usable_ = true;
};

void ReadFilterBounds(ParamReader* params, LogFilter* filter) {
  filter->dateto = params->Date("dateto");
  filter->datefrom = params->Date("datefrom");
  filter->loglevel = params->Text("loglevel", "");
  filter->keyword = params->Text("keyword", "");
}

}  // namespace

bool ListFilterFromRequest(const QUMO::APIRequest& request, LogFilter* filter) {
  ParamReader params(request);
  filter->offset = params.Int32("offset", 0, 0);
  filter->limit = params.Int32("limit", -1, -1);
  filter->sort_dir = params.Text("sort_dir", "DESC");
  filter->sort_by = params.Text("sort_by", "time");
  ReadFilterBounds(&params, filter);
  return params.usable();
}

bool ExportRequestFrom(const QUMO::APIRequest& request, ExportRequest* out) {
  ParamReader params(request);
  out->filter = LogFilter();
  ReadFilterBounds(&params, &out->filter);
  out->filename = params.Text("filename", "");
  out->exporttype = params.Text("exporttype", "");
  out->title = params.Text("title", "");
  return params.usable();
}

}  // namespace dr
