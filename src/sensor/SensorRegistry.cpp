#include "sensor/SensorRegistry.h"

#include <new>

#include "sensor/SensorModels.h"

namespace kvr {
namespace {

std::map<std::string, SensorCreator>& mutableRegistry() {
    static std::map<std::string, SensorCreator> registry;
    return registry;
}

}  // namespace

template <class T>
SensorRegister<T>::SensorRegister(const char* className) {
    mutableRegistry().emplace(className, &SensorRegister<T>::create);  // an existing key stays
}

template <class T>
SensorContext* SensorRegister<T>::create() {
    return new (std::nothrow) T();
}

// The registrations live in this unit, beside createContext, so that linking
// the static core library always keeps them.
namespace {
const SensorRegister<VQ20CSensor> registerVQ20C("VQ20CSensor");
const SensorRegister<VQ40CSensor> registerVQ40C("VQ40CSensor");
const SensorRegister<VQ60CSensor> registerVQ60C("VQ60CSensor");
}  // namespace

const std::map<std::string, SensorCreator>& sensorRegistry() { return mutableRegistry(); }

std::string registryKey(const char* name) {
    if (!name) return {};
    std::string key(name);
    // Upper-case under the C locale: only a-z change.
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    key += "Sensor";
    return key;
}

SensorContext* createContext(const char* name) {
    if (!name) return nullptr;
    const auto& registry = sensorRegistry();
    const auto it = registry.find(registryKey(name));
    return it == registry.end() ? nullptr : it->second();
}

}  // namespace kvr
