#pragma once
// Every test process runs with private XDG directories below one temporary root (see main.cpp).
#include <filesystem>

namespace testing_dirs {

// The root that holds data/, config/, tmp/, Downloads/, Documents/ and outside/.
const std::filesystem::path& root();
std::filesystem::path app_data();  // data/com.melvar.omr
std::filesystem::path temp();
std::filesystem::path download();
std::filesystem::path document();
std::filesystem::path outside();   // below no scope at all

}  // namespace testing_dirs
