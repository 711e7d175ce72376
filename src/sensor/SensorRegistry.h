// The registry of sensor models: an ordered map from class name to creator,
// filled once while the library loads and read-only afterwards. A host names
// a model in any letter case ("vq20c"); createContext upper-cases the name,
// appends "Sensor" and looks the class name up.
#pragma once

#include <map>
#include <string>

#include "sensor/SensorContext.h"

namespace kvr {

using SensorCreator = SensorContext* (*)();

class SensorFactory {
public:
    virtual ~SensorFactory() = default;
};

// One static instance per model class registers it at load time.
template <class T>
class SensorRegister final : public SensorFactory {
public:
    explicit SensorRegister(const char* className);

private:
    static SensorContext* create();
};

const std::map<std::string, SensorCreator>& sensorRegistry();

// The registry key for a host's model name; empty when name is null.
std::string registryKey(const char* name);

// A new context of the named model, or null when the model is unknown or the
// allocation fails. The caller owns the result.
SensorContext* createContext(const char* name);

}  // namespace kvr
