#pragma once
// Sample tests and results, byte helpers and a scratch folder for the
// result-model tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "marshal/Marshal.h"
#include "model/CopperResult.h"
#include "model/CopperTest.h"
#include "model/FiberResult.h"
#include "model/FiberTest.h"

namespace ModelTest {

using Bytes = std::vector<uint8_t>;

Tarsel::FiberTest fiberTest(Tarsel::FiberTestType type, Tarsel::TestVerdict verdict,
                            int32_t time = 1700000000);
Tarsel::CopperTest copperTest(Tarsel::TestVerdict verdict, int32_t time = 1700000000);

// A result with one test of each kind given (names "R1").
void fillFiber(Tarsel::FiberResult& result, const std::vector<Tarsel::FiberTestType>& types);
void fillCopper(Tarsel::CopperResult& result);

// What obj.serialize writes.
Bytes bytesOf(Marshal::ISerializable& obj);

Bytes slurp(const std::string& path);
void spit(const std::string& path, const Bytes& bytes);

// A fresh folder, removed with its content at the end of the test.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

}  // namespace ModelTest
