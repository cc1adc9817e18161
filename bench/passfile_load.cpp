// A whole-process load, to be timed from outside against another password
// manager's command-line tool:
//
//   bench_passfile_load make FILE ENTRIES   writes the benchmark database
//   bench_passfile_load FILE                reads the password from standard
//                                           input, opens the file and lists
//                                           every folder and entry
//
// The listing walks the whole tree and writes one line per item, as a
// recursive listing does, so the loaded items are really used.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "bench/bench_database.h"
#include "common/passfile/curfile.h"
#include "common/passfile/passfile_file.h"

namespace {

void List(const cv::TInfo2Items& items, int depth, std::string& out) {
    for (const cv::TInfo2Item& item : items) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += item.ID;
        if (item.IsGroup) {
            out += "/\n";
            List(item.SubItems(), depth + 1, out);
        } else {
            out += '\n';
        }
        if (out.size() > 64 * 1024) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
}

int Make(const char* file, int entries) {
    auto db = cv::bench::MakeDatabase(entries);
    db->SaveToFile(file, true, cv::bench::KeyOf(*db));
    return 0;
}

int Open(const char* file) {
    std::string password;
    std::getline(std::cin, password);
    cv::TCurFile header;
    {
        cv::FileStream stream(file, cv::FileStream::Mode::OpenRead);
        header.GetInfoFromStream(stream);
    }
    const cv::TKey256 key = header.KeyFromPassword(password, nullptr);
    const auto db = cv::LoadPassFileFromFile(file, key);
    std::string out;
    List(db->Passwords(), 0, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "make") {
            return Make(argv[2], std::atoi(argv[3]));
        }
        if (argc == 2) {
            return Open(argv[1]);
        }
        std::cerr << "usage: " << argv[0] << " make FILE ENTRIES | " << argv[0] << " FILE\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
