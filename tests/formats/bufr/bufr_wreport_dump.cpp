// Decodes the first binary message of a file with wreport and prints its header, descriptors, values and
// the decoder's notes as JSON, for the structural checker.
#include <wreport/bulletin.h>
#include <wreport/notes.h>
#include <wreport/var.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Pads F, X and Y to one, two and three digits, so F=0, X=1, Y=1 prints as 001001, the form the
// checker compares with its expected descriptor list.
std::string Code(wreport::Varcode c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%d%02d%03d", WR_VAR_F(c), WR_VAR_X(c), WR_VAR_Y(c));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong call exits with 2, while a file without a message or one that fails to decode exits
    // with 1.
    if (argc != 2) {
        std::cerr << "usage: bufr_wreport_dump FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Bytes before the first BUFR marker are skipped, and the decoder gets everything from the
    // marker onward.
    const size_t start = raw.find("BUFR");
    if (start == std::string::npos) {
        std::cerr << "no message in " << argv[1] << '\n';
        return 1;
    }
    std::ostringstream notes;
    // Notes are routed into a string before decoding, so on success they end up in the JSON and on
    // failure they go to stderr.
    wreport::notes::set_target(notes);
    try {
        const auto b = wreport::BufrBulletin::decode(raw.substr(start), argv[1]);
        std::ostringstream out;
        out.precision(12);
        // The header fields are cast to int so that a one-byte field prints as a number instead of
        // a character.
        out << "{\"edition\": " << int(b->edition_number)
            << ", \"master_table\": " << int(b->master_table_number)
            << ", \"centre\": " << b->originating_centre << ", \"subcentre\": " << b->originating_subcentre
            << ", \"update_sequence\": " << int(b->update_sequence_number)
            << ", \"category\": " << int(b->data_category)
            << ", \"subcategory\": " << int(b->data_subcategory)
            << ", \"local_subcategory\": " << int(b->data_subcategory_local)
            << ", \"master_version\": " << int(b->master_table_version_number) << ", \"descriptors\": [";
        for (size_t i = 0; i < b->datadesc.size(); ++i)
            out << (i ? ", " : "") << '"' << Code(b->datadesc[i]) << '"';
        out << "], \"subsets\": " << b->subsets.size() << ", \"values\": [";
        bool first = true;
        // The variables of all subsets go into one flat array of [code, value] pairs, and only the
        // subsets count tells how many subsets there were.
        for (const wreport::Subset& s : b->subsets)
            for (const wreport::Var& v : s) {
                out << (first ? "\n" : ",\n") << "[\"" << Code(v.code()) << "\", ";
                first = false;
                // An unset value becomes null, a string goes through JsonText, and anything else
                // prints as a double with 12 significant digits.
                if (!v.isset())
                    out << "null";
                else if (v.info()->type == wreport::Vartype::String)
                    out << JsonText(v.enqc());
                else
                    out << v.enqd();
                out << "]";
            }
        out << "],\n\"notes\": " << JsonText(notes.str()) << "}\n";
        std::cout << out.str();
    } catch (const std::exception& e) {
        // On failure nothing is written to stdout, only the error and the collected notes.
        std::cerr << "wreport: " << e.what() << '\n' << notes.str();
        return 1;
    }
    return 0;
}
