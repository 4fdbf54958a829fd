// orvella-shift: the correction of the window, for batch work.
//
//   orvella-shift [--north STEPS] [--east STEPS] [-o OUTPUT] INPUT
//   orvella-shift --settings FILE [-o OUTPUT] INPUT
//
// Reads INPUT ("-" for standard input), shifts every coordinate tuple and
// writes the corrected document to OUTPUT, or to standard output. A KMZ
// (a ZIP archive) comes back as a KMZ with each KML entry corrected. Failures
// print the window's error text on stderr and exit 1; a usage error exits 2.
#include "CommandError.h"
#include "FileNames.h"
#include "KmzArchive.h"
#include "LineList.h"
#include "SafeSave.h"
#include "ShiftCoordinates.h"
#include "ShiftSettings.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvella;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kHelp[] = "使い方: orvella-shift [--north STEPS] [--east STEPS] [-o OUTPUT] INPUT\n"
                         "        orvella-shift --settings FILE [-o OUTPUT] INPUT\n"
                         "\n"
                         "KML ファイルの座標を指定した距離だけ移動し、補正後のファイルを書き出します。\n"
                         "\"<coordinates>\" の行と \"</coordinates>\" の行の間にある、カンマが 2 つの行\n"
                         "(経度,緯度,高度) だけを書き換え、それ以外の行はそのまま書き出します。\n"
                         "INPUT が ZIP アーカイブ (KMZ) のときは、中の .kml のエントリをそれぞれ同じように\n"
                         "補正し、ほかのエントリはそのままにして KMZ として書き出します。\n"
                         "\n"
                         "  --north STEPS   北方向の移動量 (10 センチ単位、南は負)。-9999 から 9999、既定値 0\n"
                         "  --east STEPS    東方向の移動量 (10 センチ単位、西は負)。-9999 から 9999、既定値 0\n"
                         "  --settings FILE 移動量設定ファイル (.ini) から両方の移動量を読む。\n"
                         "                  --north、--east とは一緒に使えません\n"
                         "  -o OUTPUT       書き出し先のファイル。省略するか - のときは標準出力\n"
                         "                  (拡張子は付け替えません。失敗しても既存のファイルはそのまま残ります)\n"
                         "  INPUT           読み込む KML または KMZ ファイル。- のときは標準入力\n"
                         "  --help          この説明を表示して終了\n"
                         "  --version       版を表示して終了\n"
                         "\n"
                         "例: orvella-shift --north 10 --east -10 -o corrected.kml survey.kml\n"
                         "    (北へ 1 m、西へ 1 m 移動)\n"
                         "\n"
                         "終了コード: 0 成功、1 ファイルまたは計算のエラー、2 使い方の誤り\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    ShiftAmount north = 0;
    ShiftAmount east = 0;
    std::string output = "-";
    std::string input;
    std::optional<std::string> settings;
};

ShiftAmount ParseSteps(std::string_view option, std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    bool valid = !digits.empty() && digits.size() <= 4;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!valid)
        throw UsageError(std::string(option) + " には -9999 から 9999 までの整数 (10 センチ単位) を指定してください: '"
            + std::string(text) + "'");
    return static_cast<ShiftAmount>(negative ? -value : value);
}

// Returns nullopt when --help or --version was answered.
std::optional<Options> ParseArguments(int argc, char **argv)
{
    Options options;
    bool haveInput = false;
    bool haveSteps = false;
    bool onlyOperands = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string_view> attached;
        if (!onlyOperands && arg.starts_with("--") && arg.find('=') != arg.npos) {
            name = arg.substr(0, arg.find('='));
            attached = arg.substr(arg.find('=') + 1);
        }
        auto value = [&]() -> std::string_view {
            if (attached)
                return *attached;
            if (i + 1 >= argc)
                throw UsageError(std::string(name) + " の後に値がありません");
            return argv[++i];
        };
        if (onlyOperands || arg == "-" || !arg.starts_with("-")) {
            if (haveInput)
                throw UsageError("入力ファイルは 1 つだけ指定してください: '" + std::string(arg) + "'");
            options.input = arg;
            haveInput = true;
        } else if (arg == "--") {
            onlyOperands = true;
        } else if (name == "--help" || name == "-h") {
            std::fputs(kHelp, stdout);
            return std::nullopt;
        } else if (name == "--version") {
            std::printf("orvella-shift %s\n", ORVELLA_VERSION);
            return std::nullopt;
        } else if (name == "--north") {
            options.north = ParseSteps(name, value());
            haveSteps = true;
        } else if (name == "--east") {
            options.east = ParseSteps(name, value());
            haveSteps = true;
        } else if (name == "--settings") {
            options.settings = value();
        } else if (name == "-o" || name == "--output") {
            options.output = value();
            if (options.output.empty())
                throw UsageError("-o の後に書き出し先がありません");
        } else {
            throw UsageError("知らないオプションです: '" + std::string(arg) + "'");
        }
    }
    if (!haveInput)
        throw UsageError("入力ファイルを指定してください");
    if (options.settings && haveSteps)
        throw UsageError("--settings は --north、--east と一緒には使えません");
    return options;
}

FileBytes ReadInput(const std::string &input)
{
    if (input == "-")
        return ReadAllFileBytes(STDIN_FILENO, "-");
    struct stat st;
    if (stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RaiseOpenError(input, EISDIR);
    return ReadFileContents(input);
}

// The window keeps its previous amounts when a settings file has fewer than
// two lines; here there is nothing to keep, so such a file is an error.
void ApplySettingsFile(Options &options)
{
    std::optional<ShiftSettings> settings = LoadShiftSettings(*options.settings);
    if (!settings)
        throw CommandError("設定ファイル \"" + *options.settings + "\" には緯度方向と経度方向の 2 行が必要です");
    options.north = ClampShift(settings->latitude);
    options.east = ClampShift(settings->longitude);
}

// The correction of one KML document by the chosen mode: what a plain file
// and every KML entry of a KMZ archive both go through. `entry` names the
// entry of the archive `input` the bytes come from, and is empty for a file.
template <typename Bytes>
LineList CorrectDocument(Bytes bytes, const Options &options, std::string_view input, std::string_view entry = {})
{
    // Loading stops at the first NUL; writing such a document back would
    // silently drop the rest of it, so it is refused instead.
    if (HasNulByte(bytes))
        throw CommandError(NulByteErrorText(input, entry));

    LineList src;
    src.LoadFromBytes(std::move(bytes));
    LineList dst;
    ShiftCoordinates(src, options.north, options.east, dst);
    return dst; // src's index goes here; dst still shares the loaded bytes it copies
}

void WriteOutput(const std::string &output, const std::function<void(int fd)> &write)
{
    if (output == "-")
        write(STDOUT_FILENO);
    else
        SaveFileSafely(output, write);
}

int Run(Options options)
{
    if (options.settings)
        ApplySettingsFile(options);
    FileBytes bytes = ReadInput(options.input);

    // A KMZ is known by its content, not its name: whatever it is called, a
    // ZIP archive has its KML entries corrected, each on its own, as files.
    if (IsZipArchive(bytes)) {
        KmzArchive archive
            = KmzArchive::Correct(options.input, bytes, [&](std::string_view entry, std::string entryBytes) {
                  return CorrectDocument(std::move(entryBytes), options, options.input, entry).ToBytes();
              });
        WriteOutput(options.output, [&](int fd) { archive.WriteTo(fd); });
        return 0;
    }

    LineList dst = CorrectDocument(std::move(bytes), options, options.input);
    WriteOutput(options.output, [&](int fd) { dst.WriteTo(fd); });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The system's error texts in the user's language; numbers never go
    // through the locale, so LC_NUMERIC stays "C".
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    // A full disk or a file-size limit must come back as an error from
    // write(), not kill the process halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    InstallSaveSignalHandlers();

    try {
        std::optional<Options> options = ParseArguments(argc, argv);
        return options ? Run(*options) : 0;
    } catch (const UsageError &e) {
        std::fprintf(stderr, "orvella-shift: %s\n'orvella-shift --help' で使い方を表示します。\n", e.what());
        return kExitUsage;
    } catch (const CommandError &e) {
        std::fprintf(stderr, "%s\n", WithFullStop(e.what()).c_str());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s\n", WithFullStop(kOutOfMemoryText).c_str());
    } catch (const std::length_error &) {
        std::fprintf(stderr, "%s\n", WithFullStop(kOutOfMemoryText).c_str());
    }
    return kExitFailure;
}
