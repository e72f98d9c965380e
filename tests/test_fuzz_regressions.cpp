// The inputs on which a fuzz target once failed (tests/data/fuzz-regressions,
// one file each, in the targets' form: fuzz/fuzz_input.hpp), replayed as the
// targets run them: each becomes a file, is loaded by name through
// get_response and evaluated, and goes through the inventory calls.  A load
// may fail, with a message; a crash, a hang or a breach of the calls'
// contract fails the test.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_files.hpp"
#include "fuzz_input.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::path(RESPONSE_TEST_DATA) / "fuzz-regressions";

// Inputs that still show a fault of the library, with the fault: skipped,
// so that the suite stays green, until the fault is fixed and the entry
// goes.
const std::map<std::string, const char *> kKnownFaults = {
};

std::vector<std::string> inputs() {
    std::vector<std::string> out;
    for (const reftest::DataFile &f : reftest::data_files(reftest::only::fuzz_inputs))
        out.push_back(fs::path(f.path).filename().string());
    return out;
}

std::string test_name(const testing::TestParamInfo<std::string> &info) {
    std::string s = info.param;
    for (char &c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

class FuzzRegression : public testing::TestWithParam<std::string> {};

TEST_P(FuzzRegression, LoadsOrFailsWithAMessage) {
    if (auto it = kKnownFaults.find(GetParam()); it != kKnownFaults.end()) GTEST_SKIP() << it->second;
    std::ifstream f(kDir / GetParam(), std::ios::binary);
    ASSERT_TRUE(f) << GetParam();
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const fuzz::Input in = fuzz::split_input(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    const fuzz::TempFile file(in.file);
    ASSERT_TRUE(file.ok()) << "cannot write the input to a file";
    const std::string name = fuzz::name_of(file.path(), in);
    Response *r = nullptr;
    EXPECT_EQ(fuzz::load_input(get_response, "get_response", name, in, &r), "");
    EXPECT_EQ(fuzz::inventory_input(file.path(), name), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, testing::ValuesIn(inputs()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

} // namespace
