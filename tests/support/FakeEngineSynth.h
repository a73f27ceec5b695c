// What engine/include/sfizz.hpp keeps behind its pointer, for the test engines that
// implement that header (the recording and the throwing engine): the two values the engine
// reports back. Any thread; a plain value owned by its sfz::Sfizz.
#pragma once

namespace plinth::engine {

class Synth {
public:
    int numVoices = 64;
    int factor = 1;
};

} // namespace plinth::engine
