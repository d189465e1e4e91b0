#include "install_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <android-base/file.h>
#include <gtest/gtest.h>

namespace {

// Points the descriptor at a fresh temporary file until Finish.
class DescriptorCapture {
  public:
    explicit DescriptorCapture(int fd) : fd_(fd), file_(tmpfile()) {
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    std::string Finish() {
        dup2(saved_, fd_);
        close(saved_);
        std::string text;
        rewind(file_);
        char buffer[4096];
        size_t count;
        while ((count = fread(buffer, 1, sizeof(buffer), file_)) > 0) text.append(buffer, count);
        fclose(file_);
        return text;
    }

  private:
    int fd_;
    FILE* file_;
    int saved_;
};

}  // namespace

void InstallTest::SetUp() {
    setenv("ADB_INSTALL_DEFAULT_INCREMENTAL", "0", 1);
}

void InstallTest::TearDown() {
    unsetenv("ADB_INSTALL_DEFAULT_INCREMENTAL");
}

devsim::DeviceSimulator& InstallTest::Start(const std::vector<std::string>& features) {
    devsim::DeviceOptions options;
    options.features = install_features(features);
    return environment_.StartDevice(options);
}

std::string InstallTest::Package(const std::string& name, size_t size) {
    return make_package(environment_.local_dir(), name, size, static_cast<uint32_t>(size));
}

std::vector<std::string> install_features(const std::vector<std::string>& with) {
    std::vector<std::string> features = all_sync_features();
    for (auto it = features.begin(); it != features.end();) {
        it = *it == "cmd" ? features.erase(it) : it + 1;
    }
    features.insert(features.end(), with.begin(), with.end());
    return features;
}

InstallRun run_install(const std::vector<std::string>& words) {
    fflush(stdout);
    fflush(stderr);
    DescriptorCapture out(STDOUT_FILENO);
    DescriptorCapture err(STDERR_FILENO);
    CommandResult result = run_adb(words);
    fflush(stdout);
    fflush(stderr);
    InstallRun run;
    run.err = err.Finish();
    run.out = out.Finish();
    run.returned = result.returned;
    run.code = result.code;
    run.output = result.output;
    return run;
}

std::string fatal_text(const std::string& text) {
    return android::base::Basename(android::base::GetExecutablePath()) + ": " + text + "\n";
}

size_t services_mark(devsim::DeviceSimulator& device) {
    return device.log().EntriesOfKind(devsim::log_kind::kOpen).size();
}

std::vector<std::string> services_since(devsim::DeviceSimulator& device, size_t mark) {
    std::vector<std::string> names = device.log().Texts(devsim::log_kind::kOpen);
    std::vector<std::string> services;
    for (size_t i = mark; i < names.size(); ++i) {
        std::string name = names[i];
        if (name.rfind("shell", 0) == 0) name = "shell:" + name.substr(name.find(':') + 1);
        services.push_back(name);
    }
    return services;
}

std::string make_package(const std::string& dir, const std::string& name, size_t size,
                         uint32_t seed) {
    std::string path = dir + "/" + name;
    write_local_file(path, random_content(size, seed), 1600000000);
    return path;
}

std::string sha256_of_file(const std::string& path) {
    return devsim::Sha256Hex(read_local_file(path));
}

std::string abb_exec(const std::vector<std::string>& words) {
    std::string text = "abb_exec:";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += '\0';
        text += words[i];
    }
    return text;
}
