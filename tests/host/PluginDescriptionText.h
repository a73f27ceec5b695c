// The plug-in's description file as the tests write it beside a plug-in file (real or fake).
#pragma once

namespace plinth::test {

inline constexpr const char* kDescription = R"(<?xml version="1.0" ?>
<PluginList>
  <Plugin id="Plinth Sample Player - SFZ" name="Plinth SFZ Player" category="Waveform">
    <Audio>
      <Pin name="MIDI In" datatype="midi" />
      <Pin name="Filename" datatype="string"  isFilename="true" metadata="sfz" />
      <Pin name="Voice Count" datatype="int" default="64" />
      <Pin name="Oversampling" datatype="enum" default="1" metadata="1=1,2=2,4=4,8=8" />
      <Pin name="Output L" datatype="float" rate="audio" direction="out" />
      <Pin name="Output R" datatype="float" rate="audio" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)";

} // namespace plinth::test
