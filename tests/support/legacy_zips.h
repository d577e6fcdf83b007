// The uploads of the early 1990s whose ZIP members are shrunk and imploded,
// kept beside the project as third-party files (never copied into it), and
// Info-ZIP's unzip, which the tests compare with.
#pragma once

#include <optional>
#include <string>

namespace lumbra::test {

// The folder of the uploads: LUMBRA_LEGACY_ZIPS, else
// shared/testdata/legacy-zip beside the source tree or beside the folder of
// work trees it sits in. None when it is not there.
std::optional<std::string> legacy_zip_folder();

// The folder of the LHarc and ARC uploads of shared/testdata/legacy-archives
// (LUMBRA_LEGACY_ARCHIVES, else found as legacy_zip_folder finds its own).
std::optional<std::string> legacy_archive_folder();

// The bytes of a file, whole.
std::string file_bytes(const std::string& path);

constexpr const char* unzip_program = "/usr/bin/unzip";
bool have_unzip();

// What unzip -p gives for a member; the test fails when unzip does not read
// it without a fault.
std::string unzip_member(const std::string& zip, const std::string& member);

}  // namespace lumbra::test

// Skips the test, saying why, when unzip or the uploads are not here.
#define LUMBRA_NEED_UNZIP()                                                                        \
    if (!::lumbra::test::have_unzip())                                                             \
    GTEST_SKIP() << "no " << ::lumbra::test::unzip_program << " to compare with (Debian package unzip)"
#define LUMBRA_NEED_UPLOADS(folder)                                                                 \
    auto folder = ::lumbra::test::legacy_zip_folder();                                              \
    if (!folder)                                                                                    \
    GTEST_SKIP() << "the uploads of shared/testdata/legacy-zip are not here (set LUMBRA_LEGACY_ZIPS)"
