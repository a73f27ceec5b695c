// Reader of a plug-in description: the XML document beside a plug-in file that names
// its module (id, name, category) and lists the module's pins in index order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plinth::render {

// One pin as the description lists it; its index is its position in the list.
struct PinDescription {
    std::string name;
    std::string datatype;               // "midi", "string", "int", "enum", "float", ...
    std::optional<std::string> defaultValue;
    std::string metadata;               // e.g. the items of an enumeration
    std::string rate;                   // "audio" for sample streams
    bool output = false;                // direction "out"
    bool isFilename = false;

    bool isAudioOutput() const { return output && datatype == "float" && rate == "audio"; }
};

// Host thread; plain value.
struct PluginDescription {
    std::string id, name, category;
    std::vector<PinDescription> pins;

    // Index of the pin with this name, or -1.
    int pinIndex(const std::string& pinName) const;
    std::vector<int> audioOutputs() const;
};

bool parseDescription(const std::string& xml, PluginDescription& out, std::string& error);
bool readDescription(const std::filesystem::path& file, PluginDescription& out, std::string& error);

// The description that belongs to a plug-in file: same folder and name, extension .xml.
std::filesystem::path descriptionPathFor(const std::filesystem::path& pluginFile);

// Choices of an enumeration's metadata such as "1=1,2=2,4=4,8=8": the values after '='.
std::vector<int> enumValues(const std::string& metadata);

} // namespace plinth::render
