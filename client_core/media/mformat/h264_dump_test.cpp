#include "client_core/media/mformat/h264_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace zindrok::mformat {
namespace {

TEST(H264DumpTest, WritesUnitsBehindStartCodesIntoAFreshFolder) {
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("vemba_dump_" + std::to_string(::getpid()));
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);

    FileWriter& dump = FileWriter::encoderOutput();
    const std::vector<uint8_t> first(10, 0x41), second(20, 0x65);
    EXPECT_EQ(dump.writeToFiles(0, first.size(), first.data(), true), -1) << "not open: skipped";
    ASSERT_EQ(dump.openFiles(kEncoderOutputDumpPath), 0);
    EXPECT_EQ(dump.writeToFiles(0, first.size(), first.data(), true), 0);
    EXPECT_EQ(dump.writeToFiles(0, second.size(), second.data(), true), 0);
    std::ifstream in(work / "sdcard/qcom/encoder-output.h264", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 38u) << "on disk as soon as the call returns";
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x41}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.begin() + 19),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x65}));
    dump.close();
    EXPECT_EQ(dump.writeToFiles(0, first.size(), first.data(), false), -1);

    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(work);
}

TEST(H264DumpTest, UnwritablePathIsRefused) {
    FileWriter writer;
    EXPECT_EQ(writer.openFiles("/proc/vemba-no-such/dump.h264"), -1);
    EXPECT_FALSE(writer.isOpen());
}

}  // namespace
}  // namespace zindrok::mformat
