// Cost of one parameter change on a parameter file of realistic size: every change rewrites
// the whole file through a temporary file, flushed to disk and renamed over the old one.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <memory>
#include <string>

#include "common/logger/Logger.h"
#include "common/params/CommandLineParams.h"
#include "common/params/JsonFileParams.h"
#include "common/params/Params.h"

namespace {

namespace fs = boost::filesystem;

// A parameter folder with an "unattended.json" like the daemon's after some weeks: 26 members,
// among them the encrypted safe store of a few KB.
class ParameterFolder {
public:
    ParameterFolder() {
        std::string pattern = (fs::temp_directory_path() / "orv-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        _folder = pattern;
        std::string encrypted;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 4096; ++i) {
            encrypted += alphabet[(i * 37 + 11) % 64];
        }
        std::ofstream out((_folder / "unattended.json").string());
        out << "{\n"
            << "    \"WebsiteUrl\": \"https://remote.example.com\",\n"
            << "    \"InstanceId\": \"4f2c9a1e-8d7b-4c55-9e21-0b6a3f7d1c42\",\n"
            << "    \"HelperId\": \"Xk3pQ9tRz2\",\n"
            << "    \"LogLevel\": 2,\n"
            << "    \"NoUpdate\": 0,\n"
            << "    \"UseLegacyNetworking\": 0,\n"
            << "    \"MonitoringToken\": "
               "\"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJkZXZpY2UifQ.c2lnbmF0dXJl\",\n"
            << "    \"DeviceId\": 81237645,\n"
            << "    \"GroupId\": \"group-00017\",\n"
            << "    \"CustomerId\": \"cust-4711\",\n"
            << "    \"Version\": \"3.12.7\",\n"
            << "    \"InstallDate\": \"2024-01-01\",\n"
            << "    \"LastUpdateCheck\": 1717171717,\n"
            << "    \"ProxyHost\": \"\",\n"
            << "    \"ProxyPort\": 0,\n"
            << "    \"CredentialsStored\": 1,\n"
            << "    \"AppletVersion\": \"2.4.1\",\n"
            << "    \"AppletHash\": \"9c1185a5c5e9fc54612808977ee8f548b2258d31\",\n"
            << "    \"Region\": \"eu-central\",\n"
            << "    \"Lang\": \"en-US\",\n"
            << "    \"SessionPolicy\": \"unattended\",\n"
            << "    \"ConfirmationRequired\": 0,\n"
            << "    \"HeartbeatInterval\": 30,\n"
            << "    \"Salt\": \"q2w3e4r5t6y7u8i9\",\n"
            << "    \"Encrypted\": \"" << encrypted << "\",\n"
            << "    \"LastHeartbeat\": 0\n"
            << "}\n";
    }
    ~ParameterFolder() {
        boost::system::error_code ec;
        fs::remove_all(_folder, ec);
    }
    fs::path file() const { return _folder / "unattended.json"; }

private:
    fs::path _folder;
};

void startLogger() {
    static const bool started = [] {
        common::Logger::init("bench", common::ILogger::Info);
        return true;
    }();
    (void)started;
}

// One change of a small value on the file layer alone.
void BM_JsonFileSetValue(benchmark::State& state) {
    startLogger();
    ParameterFolder folder;
    common::JsonFileParams params(folder.file());
    unsigned long counter = 0;
    for (auto _ : state) {
        if (!params.setValue("LastHeartbeat", std::to_string(++counter))) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fs::file_size(folder.file())));
}
BENCHMARK(BM_JsonFileSetValue)->Unit(benchmark::kMicrosecond);

// The same change through the daemon's layered store (command line above the file).
void BM_LayeredSetValue(benchmark::State& state) {
    startLogger();
    ParameterFolder folder;
    common::Params params;
    params.addLayer(std::make_unique<common::CommandLineParams>(
                        std::vector<std::string>{"/bin/daemon", "-Service", "-LogLevel", "2"}),
                    2);
    params.addLayer(std::make_unique<common::JsonFileParams>(folder.file()), 1);
    unsigned long counter = 0;
    for (auto _ : state) {
        if (!params.setValue("LastHeartbeat", std::to_string(++counter))) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_LayeredSetValue)->Unit(benchmark::kMicrosecond);

// A read of the big value through the layered store, for comparison.
void BM_LayeredGetEncrypted(benchmark::State& state) {
    startLogger();
    ParameterFolder folder;
    common::Params params;
    params.addLayer(std::make_unique<common::JsonFileParams>(folder.file()), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(params.getValue("Encrypted", ""));
    }
}
BENCHMARK(BM_LayeredGetEncrypted)->Unit(benchmark::kMicrosecond);

}  // namespace
