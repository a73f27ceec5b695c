// Decoding the shared FLAC instrument's files (Dim Cabasa, 250 files) with our FLAC decoder
// against libsndfile, each file read from disk every time. The time ratio of the two is the figure.
#include "EngineTestSupport.h"

#include "AudioFileReader.h"
#include "FlacReader.h"

#include <benchmark/benchmark.h>

using namespace enginetest;

namespace {

// Returns an empty list when there is no shared data folder, which decodeCabasa reports as a
// skipped benchmark. The extension match is case-sensitive, and the files come in whatever order
// the directory gives them.
std::vector<fs::path> cabasaFiles()
{
    std::vector<fs::path> files;
    const fs::path root = sharedTestData();
    if (root.empty())
        return files;
    for (const auto& entry : fs::directory_iterator(root / "dim-cabasa" / "Dim Cabasa Samples"))
        if (entry.path().extension() == ".flac")
            files.push_back(entry.path());
    return files;
}

std::vector<uint8_t> readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(fs::file_size(file)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void decodeCabasa(benchmark::State& state, bool ours)
{
    // Static, so the folder is scanned on the first call and not again when the library reruns the
    // function; both benchmarks then decode the same list in the same order.
    static const std::vector<fs::path> files = cabasaFiles();
    if (files.empty()) {
        state.SkipWithError("no shared FLAC instrument");
        return;
    }
    if (!ours && !PLINTH_ENGINE_HAVE_SNDFILE) {
        state.SkipWithError("no libsndfile in this build");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state)
        for (const fs::path& file : files) {
            std::shared_ptr<plinth::engine::SampleData> s;
            if (ours) {
                // The read stays inside the timed loop because decodeFlac takes bytes, while
                // readAudioFile is given a path and has to fetch the data itself.
                const std::vector<uint8_t> bytes = readBytes(file);
                s = plinth::engine::decodeFlac(bytes.data(), bytes.size());
            } else {
                s = plinth::engine::readAudioFile(file);
            }
            // A null result adds no frames, though the time spent on it still counts.
            frames += s ? s->frames() : 0;
            benchmark::DoNotOptimize(s);
        }
    // The total covers every iteration, and kIsRate divides it by the measured time: 10 passes
    // over 1,000,000 frames in 2 s give 5,000,000.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void flacOurDecoder(benchmark::State& state) { decodeCabasa(state, true); }
void flacLibsndfile(benchmark::State& state) { decodeCabasa(state, false); }
BENCHMARK(flacOurDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(flacLibsndfile)->Unit(benchmark::kMillisecond);

} // namespace
