// Writes the seed corpora of the fuzz targets: valid inputs made with the
// real encoder and near-valid ones derived from them (cut, patched, extended).
//   fuzz_seeds <corpus folder>   writes <folder>/<target>/<name>
#include "platform/packet.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <initializer_list>
#include <limits>

using platform::FieldDef;
using platform::FieldType;
using platform::Row;

namespace {

// One corpus file: target becomes the folder below the corpus root and name the file in it, so two
// seeds sharing both would overwrite each other. The pointers are not owned; string literals fill
// them here.
struct Seed {
    const char *target;
    const char *name;
    QByteArray bytes;
};

// Works on its own copy, so one packet can be the base of several seeds. Only the first match is
// replaced. A missing pattern ends the program with status 1, since otherwise an unpatched packet
// would be written under the name of a damaged one.
QByteArray patched(QByteArray bytes, const QByteArray &from, const QByteArray &to)
{
    const qsizetype at = bytes.indexOf(from);
    if (at < 0) {
        std::fprintf(stderr, "fuzz_seeds: pattern not found\n");
        std::exit(1);
    }
    // The two patterns may differ in length: the huge row count puts 13 bytes in place of 5, so
    // the packet grows by 8.
    return bytes.replace(at, from.size(), to);
}

// The patches in seeds() depend on this shape: the size of 4 is filled exactly by "0055", and the
// single row makes the array header after "rows" the byte 0x81.
QByteArray cdpaisPacket()
{
    return platform::encodePacket({{QStringLiteral("CDPAIS"), FieldType::String, 4, false}},
                                  {Row{QStringLiteral("0055")}});
}

QByteArray everyTypePacket()
{
    const QList<FieldDef> fields = {
        {QStringLiteral("NMBAIRRO"), FieldType::String, 60, true},
        {QStringLiteral("QTTEMPO"), FieldType::Integer, 0, false},
        {QStringLiteral("VRTAXA"), FieldType::Float, 0, false},
        {QStringLiteral("ATIVO"), FieldType::Boolean, 0, false},
        {QStringLiteral("DTALTER"), FieldType::DateTime, 0, false},
    };
    // Values at the edges of each type: the smallest qint64, a fraction that binary floating point
    // cannot hold exactly, non-ASCII text, and times with an offset, in UTC and in local time. The
    // last row has an empty text in the required field and nulls in three others.
    const QList<Row> rows = {
        {QStringLiteral("Savassi"), qint64(45), 7.5, true,
         QDateTime(QDate(2024, 5, 17), QTime(12, 30, 15, 250), Qt::OffsetFromUTC, -3 * 3600)},
        {QStringLiteral("São João del-Rei ç"), std::numeric_limits<qint64>::min(), -0.1, false,
         QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC)},
        {QStringLiteral(""), QVariant(), QVariant(), QVariant(), QDateTime(QDate(2000, 2, 29), QTime(0, 0))},
    };
    return platform::encodePacket(fields, rows);
}

QByteArray settingsPacket(const QList<FieldDef> &fields, const QList<Row> &rows)
{
    return platform::encodePacket(fields, rows);
}

// Gives eight fields in a fixed order: INCOR1 to INCOR6, UTILIZAIMPFIS, IDESQUEMA. Rows carry no
// names, so their values must follow this order. Passing other types yields the same names with
// content the reader has to convert; a size is set only when the type is String.
QList<FieldDef> settingsFields(FieldType colour = FieldType::Integer, FieldType flag = FieldType::Boolean)
{
    QList<FieldDef> fields;
    for (int i = 1; i <= 6; ++i)
        fields.append({QStringLiteral("INCOR%1").arg(i), colour, colour == FieldType::String ? 12 : 0, false});
    fields.append({QStringLiteral("UTILIZAIMPFIS"), flag, flag == FieldType::String ? 5 : 0, false});
    fields.append({QStringLiteral("IDESQUEMA"), FieldType::String, 30, false});
    return fields;
}

QList<Seed> seeds()
{
    QList<Seed> out;
    // Built once and reused: whole, patched or cut for the packet target, and again behind a
    // selector byte for the C interface.
    const QByteArray cdpais = cdpaisPacket();
    const QByteArray every = everyTypePacket();
    out += {"fuzz_packet", "cdpais", cdpais};
    out += {"fuzz_packet", "every-type", every};
    out += {"fuzz_packet", "no-rows",
            platform::encodePacket({{QStringLiteral("CDPAIS"), FieldType::String, 4, true},
                                    {QStringLiteral("NMPAIS"), FieldType::String, 0, false}},
                                   {})};
    out += {"fuzz_packet", "no-fields", platform::encodePacket({}, {})};
    out += {"fuzz_packet", "cut", every.left(every.size() / 2)};
    out += {"fuzz_packet", "trailing-byte", cdpais + '\0'};
    // The lengths are explicit so that the pattern is exactly the key's text plus the one byte
    // after it, here the CBOR integer 1 turned into 2. This works only while the encoder writes
    // the value directly behind its key.
    out += {"fuzz_packet", "version-2", patched(cdpais, QByteArray("version\x01", 8), QByteArray("version\x02", 8))};
    // The declared size drops to 3 while the row still holds the four characters of "0055".
    out += {"fuzz_packet", "text-over-size", patched(cdpais, QByteArray("size\x04", 5), QByteArray("size\x03", 5))};
    // 0x81 is a CBOR array of one element; 0x9f opens an array of indefinite length, and no break
    // byte is added to close it.
    out += {"fuzz_packet", "indefinite-rows", patched(cdpais, QByteArray("rows\x81", 5), QByteArray("rows\x9f", 5))};
    // 0x9b announces an eight-byte element count, here the largest qint64, though a single row
    // follows.
    out += {"fuzz_packet", "huge-row-count",
            patched(cdpais, QByteArray("rows\x81", 5), QByteArray("rows\x9b\x7f\xff\xff\xff\xff\xff\xff\xff", 13))};

    const Row example = {qint64(16777215), qint64(12632256), qint64(8421504), qint64(0), qint64(16744448), qint64(0),
                         false, QStringLiteral("dbo")};
    out += {"fuzz_settings", "example", settingsPacket(settingsFields(), {example})};
    // Two rows that differ in IDESQUEMA, so it matters which one is read. The first holds a
    // negative number, the largest qint64 and a null in INCOR6.
    out += {"fuzz_settings", "fiscal",
            settingsPacket(settingsFields(), {{qint64(-1), qint64(std::numeric_limits<qint64>::max()), qint64(0),
                                               qint64(0), qint64(255), QVariant(), true, QStringLiteral("sch_01")},
                                              example})};
    // Numbers and flag as text: one padded with spaces, one that is no number, one empty and one
    // negative.
    out += {"fuzz_settings", "as-text",
            settingsPacket(settingsFields(FieldType::String, FieldType::String),
                           {{QStringLiteral("16777215"), QStringLiteral(" 12 "), QStringLiteral("x"), QStringLiteral(""),
                             QStringLiteral("-5"), QStringLiteral("0"), QStringLiteral("True"), QStringLiteral("dbo")}})};
    // Fractions, and 1e30, which is beyond the range of qint64, in the number fields; the flag is
    // an integer.
    out += {"fuzz_settings", "as-float",
            settingsPacket(settingsFields(FieldType::Float, FieldType::Integer),
                           {{1.5, 1e30, -2.5, 0.0, 3.0, 4.0, qint64(1), QStringLiteral("dbo")}})};
    // The last field and the last value go together, so the row still matches its fields and the
    // absent IDESQUEMA is the sole difference.
    QList<FieldDef> missing = settingsFields();
    missing.removeLast();
    Row shortRow = example;
    shortRow.removeLast();
    out += {"fuzz_settings", "missing-field", settingsPacket(missing, {shortRow})};
    out += {"fuzz_settings", "no-rows", settingsPacket(settingsFields(), {})};
    // Names in lower case plus one unknown field, with the row extended to match, to exercise the
    // lookup of fields by name.
    QList<FieldDef> lower = settingsFields();
    for (FieldDef &f : lower)
        f.name = f.name.toLower();
    lower.append({QStringLiteral("EXTRA"), FieldType::DateTime, 0, false});
    Row extended = example;
    extended.append(QDateTime(QDate(2024, 1, 1), QTime(8, 0)));
    out += {"fuzz_settings", "lower-case-extra", settingsPacket(lower, {extended})};
    const QByteArray valid = settingsPacket(settingsFields(), {example});
    out += {"fuzz_settings", "cut", valid.left(valid.size() - 3)};
    // The same target reads its bytes as zebhost.ini too.
    out += {"fuzz_settings", "ini-values",
            "[Database]\nConnectionString=/srv/loja.db\nLoginTimeoutS=7\n[Zeb00400]\n"
            "CepServices=viacep:https://viacep.com.br\nCepTimeoutMs=abc\nCepCache=2\n[Log]\nLevel=debug\n"};
    // Starts with a UTF-8 byte order mark and mixes CRLF, a lone CR and LF as line ends.
    // ConnectionString stands under zeb00400 here, not under Database as in the seed before, and
    // its value has escaped backslashes and quotes.
    out += {"fuzz_settings", "ini-marked-misplaced",
            "\xEF\xBB\xBF[zeb00400]\r\nConnectionString=\"C:\\\\qel \\\"x\\\".db\"\rCepHedgeMs=-1\n"
            "[General]\nScaleFactor=auto\n"};
    // The single byte 0xE9 followed by "n" is not valid UTF-8.
    out += {"fuzz_settings", "ini-cp1252", "[Database]\nConnectionString=Provider=SQLOLEDB.1;Password=s\xe9nha\n"};

    const QByteArray answer =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlcep>\n  <cep>01001-000</cep>\n"
        "  <logradouro>Praça da Sé</logradouro>\n  <complemento>lado ímpar</complemento>\n"
        "  <bairro>Sé</bairro>\n  <localidade>São Paulo</localidade>\n  <uf>SP</uf>\n"
        "  <ibge>3550308</ibge>\n</xmlcep>\n";
    out += {"fuzz_cepanswer", "answer", answer};
    // Changes a copy, because the UTF-16 seed below is made from the answer with its plain line
    // feeds.
    QByteArray crlf = answer;
    crlf.replace("\n", "\r\n");
    out += {"fuzz_cepanswer", "bom-crlf", "\xEF\xBB\xBF" + crlf};
    QByteArray utf16("\xFF\xFE", 2);
    const QString latin = QString::fromUtf8(answer);
    // Writes each UTF-16 code unit low byte first, to agree with the FF FE mark: U+00E7 becomes E7
    // 00. The XML declaration inside still says UTF-8, so mark and declaration disagree.
    for (QChar c : latin) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    out += {"fuzz_cepanswer", "utf16le", utf16};
    out += {"fuzz_cepanswer", "error", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlcep>\n  <erro>true</erro>\n</xmlcep>"};
    // Ends inside localidade, after uf has already been read completely.
    out += {"fuzz_cepanswer", "malformed", "<?xml version=\"1.0\"?><xmlcep><uf>MG</uf><localidade>Serro"};
    // Here the bytes E7 and E3 are right for the declared encoding, though they would be invalid
    // as UTF-8.
    out += {"fuzz_cepanswer", "latin1-declared",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><xmlcep><uf>MG</uf><localidade>Concei\xE7\xE3o"
            "</localidade><bairro>Centro</bairro></xmlcep>"};
    // The accents are combining marks after their base letters (CC 83 is U+0303, CC 81 is U+0301),
    // beside surplus spaces, an entity and a character reference.
    out += {"fuzz_cepanswer", "decomposed",
            "<xmlcep><localidade>Sa\xCC\x83o Jose\xCC\x81</localidade><bairro> Vila  Nova </bairro>"
            "<logradouro>Rua &amp; &#xE7;</logradouro></xmlcep>"};
    out += {"fuzz_cepanswer", "json-answer",
            "{\"cep\":\"01001000\",\"state\":\"SP\",\"city\":\"São Paulo\",\"neighborhood\":\"Sé\","
            "\"street\":\"Praça da Sé\",\"service\":\"open-cep\"}"};
    out += {"fuzz_cepanswer", "json-error",
            "{\"name\":\"CepPromiseError\",\"message\":\"Todos os serviços de CEP retornaram erro.\","
            "\"type\":\"service_error\",\"errors\":[{\"name\":\"ServiceError\"}]}"};
    out += {"fuzz_cepanswer", "json-nulls", "{\"state\":\"MG\",\"city\":\"Serro\",\"neighborhood\":null,\"street\":7}"};
    out += {"fuzz_cepanswer", "street-rows",
            "[{\"cep\":\"01305-000\",\"logradouro\":5,\"uf\":null},{\"cep\":\"69900-100\",\"logradouro\":\"Rua A\","
            "\"uf\":\"AC\"},{\"cep\":\"01305-100\",\"logradouro\":\"Rua Augusta\",\"complemento\":\"lado \\u00edmpar\","
            "\"bairro\":\"Consola\\u00e7\\u00e3o\",\"localidade\":\"S\\u00e3o Paulo\",\"uf\":\"SP\"}]"};
    // A high surrogate without its low half, then a direction override, a byte order mark and a
    // noncharacter.
    out += {"fuzz_cepanswer", "marks-and-halves",
            "{\"state\":\"SP\",\"city\":\"S\\ud800o\",\"street\":\"Rua \\u202e\\ufeff\\uffff\"}"};
    // The C interface: a selector byte (bit 0 JSON, bits 1-3 the argument
    // count), then the function name and its arguments, NUL-separated.
    const auto call = [](int nargs, const char *function, std::initializer_list<const char *> args) {
        // Shifting the count by one puts it in bits 1 to 3 and leaves bit 0 clear, which selects
        // zeb_query: 4 arguments give the byte 8. The count is separate from the list so that the
        // two can disagree.
        QByteArray bytes(1, char(nargs << 1));
        bytes += function;
        // The NUL goes before each argument, so an empty one survives the split: getPais with ""
        // and "T" is 04, "getPais", 00, 00, "T".
        for (const char *a : args)
            bytes += QByteArray(1, '\0') + a;
        return bytes;
    };
    out += {"fuzz_cinterface", "getPais", call(2, "getPais", {"", "T"})};
    out += {"fuzz_cinterface", "getEstado", call(3, "getEstado", {"", "0055", "T"})};
    out += {"fuzz_cinterface", "getMunicipio", call(4, "getMunicipio", {"", "MG", "0055", "T"})};
    out += {"fuzz_cinterface", "getBairro", call(5, "getBairro", {"", "5030", "SP", "0055", "T"})};
    out += {"fuzz_cinterface", "getEndCons", call(2, "getEndCons", {"1", "1"})};
    out += {"fuzz_cinterface", "getInfCEP", call(1, "getInfCEP", {"01310100"})};
    // Announces three arguments but carries two; the target passes an empty text for the third.
    out += {"fuzz_cinterface", "wrong-count", call(3, "getPais", {"", "T"})};
    out += {"fuzz_cinterface", "unknown", call(0, "getRua", {})};
    out += {"fuzz_cinterface", "invalid-utf8", call(2, "getPais", {"\xff\xfe", "T\xc3"})};
    // 0x10 sets bit 4, a NULL args pointer, while the count still says 2: the selector is 0x14.
    out += {"fuzz_cinterface", "null-args", QByteArray(1, char(0x10 | (2 << 1))) + "getPais"};
    // Selector 1 sends everything after it to zeb_packet_to_json unsplit, so NUL bytes inside the
    // packet do no harm.
    out += {"fuzz_cinterface", "json-cdpais", QByteArray(1, '\x01') + cdpais};
    out += {"fuzz_cinterface", "json-every-type", QByteArray(1, '\x01') + every};
    out += {"fuzz_cinterface", "json-cut", QByteArray(1, '\x01') + every.left(every.size() / 2)};
    return out;
}

} // namespace

// Exits with 2 for wrong usage and 1 at the first file that cannot be written, leaving the earlier
// ones in place. Existing seeds of the same name are overwritten; other files in the folders stay.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (const Seed &s : seeds()) {
        const QString folder = root.filePath(QString::fromLatin1(s.target));
        // The result is not checked here, because a folder that could not be made shows up as a
        // failed open below.
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(QString::fromLatin1(s.name)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(s.bytes) != s.bytes.size()) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
