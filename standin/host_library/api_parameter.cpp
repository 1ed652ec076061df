#include "webapi_host.h"

namespace QUMO {

template <typename T>
APIParameter<T>::APIParameter() : invalid_(true), value_() {}

template <typename T>
APIParameter<T>::APIParameter(const T& value)
    : invalid_(false), value_(value) {}

template <typename T>
bool APIParameter<T>::IsInvalid() const {
  return invalid_;
}

template <typename T>
const T& APIParameter<T>::Get() const {
  return value_;
}

template class APIParameter<std::string>;

}  // namespace QUMO
