// orvella-shift: the correction of the window, for batch work.
//
//   orvella-shift [--north STEPS] [--east STEPS] [--any-layout] [--quiet] [-o OUTPUT] INPUT
//   orvella-shift --settings FILE [--any-layout] [--quiet] [-o OUTPUT] INPUT
//
// Reads INPUT ("-" for standard input), shifts the coordinates by the line
// rule or, with --any-layout, wherever the KML holds them, and writes the
// corrected document to OUTPUT, or to standard output. A KMZ (a ZIP archive)
// comes back as a KMZ with each KML entry corrected. Coordinates left
// unmoved are reported on stderr; when none was moved nothing is written and
// the exit status is 3. Failures print the window's error text on stderr and
// exit 1; a usage error exits 2.
#include "AnyLayout.h"
#include "CommandError.h"
#include "FileNames.h"
#include "KmzArchive.h"
#include "LineList.h"
#include "SafeSave.h"
#include "ShiftCoordinates.h"
#include "ShiftSettings.h"
#include "ShiftStream.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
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
constexpr int kExitNothingMoved = 3;

constexpr char kHelp[]
    = "使い方: orvella-shift [--north STEPS] [--east STEPS] [--any-layout] [--quiet] [-o OUTPUT] INPUT\n"
      "        orvella-shift --settings FILE [--any-layout] [--quiet] [-o OUTPUT] INPUT\n"
      "\n"
      "KML ファイルの座標を指定した距離だけ移動し、補正後のファイルを書き出します。\n"
      "既定の行単位の形式では、\"<coordinates>\" の行と \"</coordinates>\" の行の間にある、\n"
      "カンマが 2 つで経度と緯度が数値の行 (経度,緯度,高度) だけを書き換え、それ以外の行は\n"
      "そのまま書き出します。--any-layout を付けると XML として読み、書き方を問わず\n"
      "すべての座標を移動し、それ以外のバイトは 1 つも変えません。\n"
      "INPUT が ZIP アーカイブ (KMZ) のときは、中の .kml のエントリをそれぞれ同じように\n"
      "補正し、ほかのエントリはそのままにして KMZ として書き出します。\n"
      "\n"
      "  --north STEPS   北方向の移動量 (10 センチ単位、南は負)。-9999 から 9999、既定値 0\n"
      "  --east STEPS    東方向の移動量 (10 センチ単位、西は負)。-9999 から 9999、既定値 0\n"
      "  --settings FILE 移動量設定ファイル (.ini) から両方の移動量を読む。\n"
      "                  --north、--east とは一緒に使えません\n"
      "  --any-layout    形式を問わず全座標を移動する。coordinates (同じ行や 1 行に複数の組、\n"
      "                  2 次元の組も)、gx:coord、longitude、latitude、north、south、east、west\n"
      "                  の座標を書き換えます。XML として正しくないファイルはエラーになります\n"
      "  --quiet         移動しなかった座標についての警告を表示しない\n"
      "  -o OUTPUT       書き出し先のファイル。省略するか - のときは標準出力\n"
      "                  (拡張子は付け替えません。失敗しても既存のファイルはそのまま残ります)\n"
      "  INPUT           読み込む KML または KMZ ファイル。- のときは標準入力\n"
      "  --help          この説明を表示して終了\n"
      "  --version       版を表示して終了\n"
      "\n"
      "移動しなかった座標があるときは、移動した数と移動しなかった数を標準エラー出力に\n"
      "警告として表示します。\n"
      "\n"
      "例: orvella-shift --north 10 --east -10 -o corrected.kml survey.kml\n"
      "    (北へ 1 m、西へ 1 m 移動)\n"
      "    orvella-shift --any-layout --north 10 --east -10 -o corrected.kml export.kml\n"
      "    (Google Earth などが書き出した KML の全座標を移動)\n"
      "\n"
      "終了コード: 0 成功、1 ファイルまたは計算のエラー (XML として正しくないときも)、\n"
      "            2 使い方の誤り、3 座標を 1 つも移動しなかった (何も書き出しません)\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    ShiftAmount north = 0;
    ShiftAmount east = 0;
    std::string output = "-";
    std::string input;
    std::optional<std::string> settings;
    bool anyLayout = false;
    bool quiet = false;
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
        } else if (arg == "--any-layout") {
            options.anyLayout = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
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

// The input, open for reading for as long as the run lasts.
class InputFile {
public:
    explicit InputFile(const std::string &name)
        : name_(name)
        , fd_(name == "-" ? STDIN_FILENO : OpenFileForReading(name))
        , start_(lseek(fd_, 0, SEEK_CUR))
    {
    }
    ~InputFile()
    {
        if (fd_ != STDIN_FILENO)
            close(fd_);
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    int Fd() const { return fd_; }
    /// Whether it can be read again from where it started (a file, not a pipe).
    bool CanRewind() const { return start_ >= 0; }
    void Rewind() const
    {
        if (lseek(fd_, start_, SEEK_SET) < 0)
            RaiseOpenError(name_, errno);
    }

private:
    std::string name_;
    int fd_;
    off_t start_;
};

// Reads on until `bytes` holds `size` bytes or more, or the input ends. A
// KML document's text would end at its first NUL: with `refuseNul`, reading
// stops there and the document is refused at once, so that even an endless
// device is refused without being read on.
void ReadAtLeast(int fd, std::string &bytes, std::size_t size, std::string_view name, bool refuseNul)
{
    constexpr std::size_t kPiece = std::size_t { 1 } << 20;
    while (bytes.size() < size) {
        std::size_t used = bytes.size();
        std::size_t wanted = std::min(kPiece, size - used);
        bytes.resize(used + wanted);
        std::size_t read = ReadPiece(fd, bytes.data() + used, wanted, name);
        bytes.resize(used + read);
        if (read == 0)
            return;
        if (refuseNul && std::memchr(bytes.data() + used, '\0', read))
            throw CommandError(NulByteErrorText(name));
    }
}

// The window keeps its previous amounts when a settings file has fewer than
// two lines; here there is nothing to keep, so such a file is an error. A
// NUL byte (a UTF-16 file, or a device such as /dev/urandom) would leave
// only the text before it; a batch run should not go on with that.
void ApplySettingsFile(Options &options)
{
    FileBytes bytes = ReadFileContents(*options.settings);
    if (bytes.EndsAtNul())
        throw CommandError(SettingsNulByteErrorText(*options.settings));
    LineList lines;
    lines.LoadFromBytes(std::move(bytes));
    std::optional<ShiftSettings> settings = ShiftSettingsFromLines(lines);
    if (!settings)
        throw CommandError("設定ファイル \"" + *options.settings + "\" には緯度方向と経度方向の 2 行が必要です");
    options.north = ClampShift(settings->latitude);
    options.east = ClampShift(settings->longitude);
}

// The corrected document of either mode, ready to be written.
struct Corrected {
    ShiftCounts counts;
    LineList lines; // the line mode's document
    DocumentBytes bytes; // the any-layout mode's document

    void WriteTo(int fd) const
    {
        if (lines.Empty())
            WriteAll(fd, bytes.data(), bytes.size());
        else
            lines.WriteTo(fd);
    }
    std::string ToBytes() const { return lines.Empty() ? std::string(bytes.begin(), bytes.end()) : lines.ToBytes(); }
};

// The correction of one KML document by the chosen mode: what a plain file
// and every KML entry of a KMZ archive both go through. `entry` names the
// entry of the archive `input` the bytes come from, and is empty for a file.
template <typename Bytes>
Corrected CorrectDocument(Bytes bytes, const Options &options, std::string_view input, std::string_view entry = {})
{
    // Loading stops at the first NUL; writing such a document back would
    // silently drop the rest of it, so it is refused instead.
    if (HasNulByte(bytes))
        throw CommandError(NulByteErrorText(input, entry));

    Corrected result;
    if (options.anyLayout) {
        std::string name(input);
        if (!entry.empty()) {
            name += '/';
            name += entry;
        }
        result.counts = ShiftAnyLayout(bytes, name, options.north, options.east, result.bytes);
        return result;
    }
    LineList src;
    src.LoadFromBytes(std::move(bytes));
    ShiftCounts lineCounts = ShiftCoordinates(src, options.north, options.east, result.lines);
    result.counts.moved = lineCounts.moved;
    result.counts.unmoved = CountLeftByLineRule(src, lineCounts);
    return result; // src goes; the corrected lines still share the bytes they copy
}

void WriteOutput(const std::string &output, const std::function<void(int fd)> &write)
{
    if (output == "-")
        write(STDOUT_FILENO);
    else
        SaveFileSafely(output, write);
}

std::string Count(std::size_t n)
{
    return std::to_string(n) + " 個";
}

// Why nothing was written, or which coordinates the run left where they were.
void Report(const ShiftCounts &counts, const Options &options)
{
    if (counts.moved == 0) {
        std::string text = "orvella-shift: 座標を 1 つも移動しなかったため、何も書き出していません";
        if (options.anyLayout && counts.unmoved > 0)
            text += " (座標として読めず移動しなかったもの: " + Count(counts.unmoved) + ")";
        else if (!options.anyLayout && counts.unmoved > 0)
            text += "。--any-layout を付けると " + Count(counts.unmoved) + "の座標を移動できます";
        else
            text += " (移動できる座標が見つかりません)";
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    if (counts.unmoved == 0 || options.quiet)
        return;
    std::string text = "orvella-shift: 警告: 座標を " + Count(counts.moved) + "移動し、" + Count(counts.unmoved);
    if (options.anyLayout)
        text += "は座標として読めないため移動していません";
    else
        text += "は行単位の形式でないため移動していません。すべて移動するには --any-layout を付けてください";
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The line mode on a file: read, corrected and written in pieces, with
// memory that does not grow with the document. Nothing is written when no
// tuple moved; the counts are those the whole document in memory would give.
int StreamLineMode(const Options &options, const InputFile &input, std::string_view start)
{
    struct NothingMoved { };
    StreamSource source { input.Fd(), options.input, start };
    LineRuleCoverage coverage;
    ShiftCounts counts;
    try {
        // Standard output cannot take back what went out before a failure,
        // so nothing goes to it before the first tuple is written.
        if (options.output == "-") {
            counts = ShiftStream(source, options.north, options.east, STDOUT_FILENO, true, coverage);
        } else {
            SaveFileSafely(options.output, [&](int fd) {
                counts = ShiftStream(source, options.north, options.east, fd, false, coverage);
                if (counts.moved == 0)
                    throw NothingMoved(); // the target stays as it was
            });
        }
    } catch (const NothingMoved &) {
    }
    // What the any-layout rules would move beyond the line rule: nothing,
    // when the document's layout proves it; otherwise the document is read
    // again, whole, and counted.
    if (counts.unmoved == 0 && coverage.Covers()) {
        counts.unmoved = 0;
    } else {
        input.Rewind();
        LineList src;
        src.LoadFromBytes(ReadAllFileBytes(input.Fd(), options.input));
        counts.unmoved = CountLeftByLineRule(src, counts);
    }
    Report(counts, options);
    return counts.moved == 0 ? kExitNothingMoved : 0;
}

int Run(Options options)
{
    if (options.settings)
        ApplySettingsFile(options);
    InputFile input(options.input);
    // The first bytes tell a ZIP archive from a KML document.
    std::string bytes;
    ReadAtLeast(input.Fd(), bytes, 4, options.input, false);
    const bool archive = IsZipArchive(bytes);
    if (!archive && !options.anyLayout && input.CanRewind())
        return StreamLineMode(options, input, bytes);
    // An archive is read whole: its directory stands at its end. So is a
    // document for the any-layout mode, and one from a pipe, which cannot be
    // read a second time for the counts.
    ReadAtLeast(input.Fd(), bytes, SIZE_MAX, options.input, !archive);

    ShiftCounts counts;
    std::function<void(int fd)> write;
    std::optional<KmzArchive> kmz;
    std::optional<Corrected> corrected;
    // A KMZ is known by its content, not its name: whatever it is called, a
    // ZIP archive has its KML entries corrected, each on its own, as files,
    // and the counts go over the whole archive.
    if (archive) {
        kmz = KmzArchive::Correct(options.input, bytes, [&](std::string_view entry, std::string entryBytes) {
            Corrected entryResult = CorrectDocument(std::move(entryBytes), options, options.input, entry);
            counts.moved += entryResult.counts.moved;
            counts.unmoved += entryResult.counts.unmoved;
            return entryResult.ToBytes();
        });
        write = [&](int fd) { kmz->WriteTo(fd); };
    } else {
        corrected = CorrectDocument(std::move(bytes), options, options.input);
        counts = corrected->counts;
        write = [&](int fd) { corrected->WriteTo(fd); };
    }

    Report(counts, options);
    // A file whose coordinates all stayed where they were is no corrected
    // file: it is not written, so that it is never passed off as one.
    if (counts.moved == 0)
        return kExitNothingMoved;
    WriteOutput(options.output, write);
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
