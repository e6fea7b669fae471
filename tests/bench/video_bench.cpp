// Benchmark: a replay converted to x2 H.264 + AAC (MP4). Prints the frames,
// the seconds the conversion took, and how many times faster than the
// console plays the same frames, and the processor time all threads took
// (on a busy machine the seconds grow, the processor time much less); it
// asserts nothing about them.
#include "replay_video.h"
#include "runner.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

int main()
{
    constexpr int FRAMES = 1800; // 30 seconds of play
    std::string rom = std::string(TAVIK_ROMS_DIR) + "/demos/sayoonara.nes";
    if (!std::filesystem::exists(rom)) rom = std::string(TAVIK_FIXTURES_DIR) + "/savestate.nes";

    char tmpl[] = "/tmp/tavik-video-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string replay = dir + "/bench.rpl", script = dir + "/input.txt", out = dir + "/bench.mp4";
    std::ofstream(script) << "0 RIGHT\n300 A\n600 LEFT DOWN\n900 B\n1200 START\n1500 UP\n";

    int status = 1;
    {
        tavik::Runner rec(rom);
        if (rec.loaded() && rec.load_input(script)) {
            rec.run_frames(FRAMES);
            if (nes_save_replay(rec.ctx(), replay.c_str()) > 0) status = 0;
        }
    }
    if (status == 0) {
        tavik::ConvertRequest req;
        req.rom = rom;
        req.replay = replay;
        req.output = out;
        req.format = tavik::VideoFormat::mp4;
        req.scale = 2;
        int frames = 0;
        std::string error;
        auto cpu_seconds = [] {
            timespec ts{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
            return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
        };
        const double cpu0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        tavik::ConvertResult r = tavik::convert_replay(req, [&](const tavik::ConvertProgress &p) {
            frames = p.frames_done;
            return true;
        }, &error);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        int num = 60, den = 1;
        tavik::console_frame_rate(&num, &den);
        if (r == tavik::ConvertResult::done) {
            double played = frames * double(den) / num;
            std::printf("%s: x2 H.264 frames %d seconds %.3f fps %.1f realtime x%.1f cpu %.3f s (%.2f ms a frame) "
                        "bytes %lld\n",
                        std::filesystem::path(rom).filename().c_str(), frames, seconds,
                        seconds > 0 ? frames / seconds : 0.0, seconds > 0 ? played / seconds : 0.0, cpu,
                        frames > 0 ? 1000 * cpu / frames : 0.0, (long long)std::filesystem::file_size(out));
        } else {
            std::printf("conversion failed: %s\n", error.c_str());
            status = 1;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
