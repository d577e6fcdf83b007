#include "support/legacy_zips.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/process.h"

namespace lumbra::test {

std::optional<std::string> legacy_zip_folder()
{
    std::vector<std::string> places;
    if (const char* env = std::getenv("LUMBRA_LEGACY_ZIPS"))
        places.push_back(env);
    places.push_back(std::string(LUMBRA2_SOURCE_DIR) + "/../shared/testdata/legacy-zip");
    places.push_back(std::string(LUMBRA2_SOURCE_DIR) + "/../../shared/testdata/legacy-zip");
    for (const auto& p : places)
        if (std::filesystem::is_regular_file(p + "/tnport03.zip"))
            return std::filesystem::canonical(p).string();
    return std::nullopt;
}

std::optional<std::string> legacy_archive_folder()
{
    std::vector<std::string> places;
    if (const char* env = std::getenv("LUMBRA_LEGACY_ARCHIVES"))
        places.push_back(env);
    places.push_back(std::string(LUMBRA2_SOURCE_DIR) + "/../shared/testdata/legacy-archives");
    places.push_back(std::string(LUMBRA2_SOURCE_DIR) + "/../../shared/testdata/legacy-archives");
    for (const auto& p : places)
        if (std::filesystem::is_regular_file(p + "/DISKINFO.LZH"))
            return std::filesystem::canonical(p).string();
    return std::nullopt;
}

std::string file_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool have_unzip() { return access(unzip_program, X_OK) == 0; }

std::string unzip_member(const std::string& zip, const std::string& member)
{
    run_options options;
    options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    auto r = run_program({unzip_program, "-p", zip, member}, options);
    EXPECT_EQ(r.status, 0) << zip << " " << member << ": " << r.err;
    return r.out;
}

}  // namespace lumbra::test
