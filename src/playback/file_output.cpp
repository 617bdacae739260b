#include "file_output.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "qvt/core/error.h"

namespace qvt {

FileOutput::FileOutput(const Options& options, RenderFunction render, BusyFunction busy,
                       void* context)
    : render_(render),
      busy_(busy),
      context_(context),
      realTime_(options.realTime),
      sampleRate_(options.sampleRate),
      block_(options.realTime ? options.blockFrames : 1024),
      path_(options.path) {
    if (path_.empty()) {
        scratch_.emplace(TempFile::create(options.tempFolder, "qvt-audio-", ".wav"));
        path_ = scratch_->path();
    }
    wav_ = std::make_unique<WavWriter>(path_, sampleRate_);
    thread_ = std::thread([this] { run(); });
}

FileOutput::~FileOutput() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    wav_.reset();
}

void FileOutput::wake() {
    {
        // The thread looks for work under this lock before it sleeps: no wake-up is lost.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    wake_.notify_all();
}

bool FileOutput::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void FileOutput::run() {
    using Clock = std::chrono::steady_clock;
    const auto blockTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(block_) / sampleRate_));
    std::vector<float> left(static_cast<size_t>(block_)), right(static_cast<size_t>(block_));
    auto due = Clock::now();
    int64_t sinceHeader = 0;
    while (!stopping()) {
        if (!realTime_ && !busy_(context_)) {
            writeHeader();
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || busy_(context_); });
            continue;
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        render_(context_, left.data(), right.data(), block_);
        if (!failed_) {
            try {
                wav_->write(left.data(), right.data(), block_);
            } catch (const Error&) {
                failed_ = true;
            }
        }
        sinceHeader += block_;
        if (sinceHeader >= sampleRate_) {
            writeHeader();
            sinceHeader = 0;
        }
        if (realTime_) {
            due += blockTime;
            const auto now = Clock::now();
            if (now - due > std::chrono::milliseconds(200)) due = now;  // we were held up
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_until(lock, due, [this] { return stop_; });
        }
    }
    writeHeader();
}

void FileOutput::writeHeader() {
    if (failed_) return;
    try {
        wav_->finish();
    } catch (const Error&) {
        failed_ = true;
    }
}

}  // namespace qvt
