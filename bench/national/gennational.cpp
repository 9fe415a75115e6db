// A synthetic national CEP table for the benchmarks: the sample database
// (its countries, states, the 5,570 municipalities and its own rows kept)
// with 29,291 neighbourhoods and 991,553 CEPs in all, spread over every
// municipality inside its state's block of the Correios' ranges; São Paulo
// city holds 60,000 of them. Seeded: the same rows on every run.
//
//   gennational SAMPLE.db OUTPUT.db          the SQLite file (written under a
//                                            temporary name, then renamed)
//   gennational --copy FILE.db TABLE         TABLE's rows as PostgreSQL COPY
//                                            text on stdout, for
//                                            tools/ci/pg-national.sh
//
// Nothing here runs in the build or the tests: bench/support/national.h
// makes the file once per build tree when a benchmark first asks for it.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// These totals include the sample's own rows; generate() subtracts what the sample already holds
// before it shares out the rest.
constexpr int kCeps = 991553;
constexpr int kBairros = 29291;
constexpr int kSaoPauloCeps = 60000;
constexpr std::uint64_t kSeed = 0x5eed2026;

// Throws to main(), which prints the text and exits with 2; unwinding closes the Db objects on the
// way.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

// splitmix64: small, and the same numbers on every platform.
struct Random {
    std::uint64_t s;
    std::uint64_t next()
    {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // The top 53 bits fill a double's mantissa exactly, so the result lies in [0, 1) and never
    // reaches 1.
    double unit() { return double(next() >> 11) / double(1ULL << 53); }
    // n must be positive; the result runs from 0 to n - 1, so it can index an array of n entries
    // directly.
    int below(int n) { return int(next() % std::uint64_t(n)); }
};

// The Correios' blocks per state: first five digits, inclusive.
struct Block {
    const char *state;
    int first, last;
};
// A state may have several entries (AM, DF and GO have two). generate() joins them in table order,
// so entries of one state must stay in ascending order and must not overlap.
constexpr Block kBlocks[] = {
    {"SP", 1000, 19999},  {"RJ", 20000, 28999}, {"ES", 29000, 29999}, {"MG", 30000, 39999},
    {"BA", 40000, 48999}, {"SE", 49000, 49999}, {"PE", 50000, 56999}, {"AL", 57000, 57999},
    {"PB", 58000, 58999}, {"RN", 59000, 59999}, {"CE", 60000, 63999}, {"PI", 64000, 64999},
    {"MA", 65000, 65999}, {"PA", 66000, 68899}, {"AP", 68900, 68999}, {"AM", 69000, 69299},
    {"AM", 69400, 69899}, {"RR", 69300, 69399}, {"AC", 69900, 69999}, {"DF", 70000, 72799},
    {"DF", 73000, 73699}, {"GO", 72800, 72999}, {"GO", 73700, 76799}, {"RO", 76800, 76999},
    {"TO", 77000, 77999}, {"MT", 78000, 78899}, {"MS", 79000, 79999}, {"PR", 80000, 87999},
    {"SC", 88000, 89999}, {"RS", 90000, 99999},
};

// The capitals take the first CEPs of their state and many of them.
constexpr const char *kCapitals[][2] = {
    {"AC", "Rio Branco"}, {"AL", "Maceió"},         {"AP", "Macapá"},         {"AM", "Manaus"},
    {"BA", "Salvador"},   {"CE", "Fortaleza"},      {"DF", "Brasília"},       {"ES", "Vitória"},
    {"GO", "Goiânia"},    {"MA", "São Luís"},       {"MT", "Cuiabá"},         {"MS", "Campo Grande"},
    {"MG", "Belo Horizonte"}, {"PA", "Belém"},      {"PB", "João Pessoa"},    {"PR", "Curitiba"},
    {"PE", "Recife"},     {"PI", "Teresina"},       {"RJ", "Rio de Janeiro"}, {"RN", "Natal"},
    {"RS", "Porto Alegre"}, {"RO", "Porto Velho"},  {"RR", "Boa Vista"},      {"SC", "Florianópolis"},
    {"SP", "São Paulo"},  {"SE", "Aracaju"},        {"TO", "Palmas"},
};

// Street and neighbourhood names: a type, then a person or a word. A few
// streets every big city has (Avenida Paulista in São Paulo city too).
constexpr const char *kStreetTypes[] = {"Rua", "Rua", "Rua", "Rua", "Rua", "Avenida", "Avenida", "Travessa",
                                        "Alameda", "Praça", "Estrada", "Rodovia", "Largo", "Viela", "Beco"};
constexpr const char *kGiven[] = {
    "José", "João", "Antônio", "Francisco", "Carlos", "Paulo", "Pedro", "Lucas", "Luiz", "Marcos",
    "Maria", "Ana", "Francisca", "Antônia", "Adriana", "Juliana", "Márcia", "Fernanda", "Patrícia", "Aline",
    "Joaquim", "Benedito", "Sebastião", "Manoel", "Raimundo", "Geraldo", "Luzia", "Teresa", "Rita", "Helena",
    "Otávio", "Rui", "Getúlio", "Tancredo", "Juscelino", "Olavo", "Castro", "Cecília", "Clarice", "Machado"};
constexpr const char *kFamily[] = {
    "da Silva", "dos Santos", "Oliveira", "Souza", "Rodrigues", "Ferreira", "Alves", "Pereira", "Lima", "Gomes",
    "Costa", "Ribeiro", "Martins", "Carvalho", "Almeida", "Lopes", "Soares", "Fernandes", "Vieira", "Barbosa",
    "Rocha", "Dias", "Nascimento", "Andrade", "Moreira", "Nunes", "Marques", "Machado", "Mendes", "Freitas",
    "Cardoso", "Ramos", "Gonçalves", "Santana", "Teixeira", "de Assis", "Bandeira", "Meireles", "Barroso", "Brandão"};
// Repeated entries act as weights: 4 of the 15 are empty, so about a quarter of these names carry
// no title. The others end in a space because streetName() adds none after a title.
constexpr const char *kTitles[] = {"", "", "", "", "Doutor ", "Professor ", "Padre ", "Coronel ", "General ",
                                   "Dom ", "Capitão ", "Engenheiro ", "Vereador ", "Deputado ", "Irmã "};
constexpr const char *kWords[] = {
    "Brasil", "Tiradentes", "Sete de Setembro", "Quinze de Novembro", "XV de Novembro", "Independência",
    "das Flores", "dos Pinheiros", "das Palmeiras", "do Comércio", "da Igreja", "da Matriz", "Paulista",
    "Augusta", "da Consolação", "Rio Branco", "Getúlio Vargas", "Santos Dumont", "Marechal Deodoro",
    "Duque de Caxias", "Barão do Rio Branco", "Floriano Peixoto", "Presidente Vargas", "dos Andradas",
    "das Acácias", "dos Ipês", "da Saudade", "do Sol", "da Paz", "Amazonas", "Bahia", "Pernambuco", "Goiás",
    "Paraná", "Minas Gerais", "Santa Catarina", "São João", "São José", "Santo Antônio", "Nossa Senhora Aparecida"};
constexpr const char *kBairroKinds[] = {"Jardim", "Vila", "Parque", "Conjunto", "Residencial", "Jardim", "Vila",
                                        "Chácara", "Recanto", "Alto"};

// Takes the array by reference, so passing a plain pointer does not compile; returns int to suit
// Random::below().
template <typename T, std::size_t N> constexpr int count(const T (&)[N])
{
    return int(N);
}

std::string streetName(Random &r)
{
    std::string s = kStreetTypes[r.below(count(kStreetTypes))];
    s += ' ';
    // One street in three gets a word, the others an optional title and a person's name. The two
    // branches use a different number of draws, so changing either shifts every later value from
    // the generator.
    if (r.below(3) == 0) {
        s += kWords[r.below(count(kWords))];
    } else {
        s += kTitles[r.below(count(kTitles))];
        s += kGiven[r.below(count(kGiven))];
        s += ' ';
        s += kFamily[r.below(count(kFamily))];
    }
    return s;
}

std::string bairroName(Random &r, int index)
{
    // The first neighbourhood of each municipality is Centro and uses no draw. Other names may
    // repeat within a municipality; their codes tell them apart.
    if (index == 0)
        return "Centro";
    std::string s = kBairroKinds[r.below(count(kBairroKinds))];
    s += ' ';
    if (r.below(2) == 0)
        s += kWords[r.below(count(kWords))];
    else
        s += std::string(kGiven[r.below(count(kGiven))]) + ' ' + kFamily[r.below(count(kFamily))];
    return s;
}

// Owns one SQLite connection and turns its errors into exceptions. Statements from prepare()
// belong to the caller, who must finalize them before the connection closes.
class Db {
public:
    Db(const std::string &path, int flags)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK)
            fail("cannot open " + path + ": " + sqlite3_errmsg(m_db));
    }
    ~Db() { sqlite3_close(m_db); }
    void exec(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied and freed before fail() throws.
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            fail(std::string(sql) + ": " + text);
        }
    }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK)
            fail(std::string(sql) + ": " + sqlite3_errmsg(m_db));
        return st;
    }
    // For statements that return no rows: anything but SQLITE_DONE is an error. The reset readies
    // the statement for the next row but keeps its bindings, so callers bind every parameter
    // again.
    void step(sqlite3_stmt *st)
    {
        if (sqlite3_step(st) != SQLITE_DONE)
            fail(std::string("insert: ") + sqlite3_errmsg(m_db));
        sqlite3_reset(st);
    }

private:
    sqlite3 *m_db = nullptr;
};

// A NULL column becomes an empty string, so callers that must tell the two apart check the column
// type first. The bytes are copied because SQLite's pointer lasts only until the next step.
std::string text(sqlite3_stmt *st, int column)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, column));
    return p ? std::string(p, std::size_t(sqlite3_column_bytes(st, column))) : std::string();
}

void bind(sqlite3_stmt *st, int i, const std::string &value)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy at once. That is needed because callers pass
    // temporaries and buffers that are overwritten before the step. Parameter numbers start at 1.
    sqlite3_bind_text(st, i, value.data(), int(value.size()), SQLITE_TRANSIENT);
}

// ceps and bairros count only the rows to generate, not those copied from the sample. weight is
// used twice: first as a random size, then as the CEP count when neighbourhoods are shared out.
struct Municipality {
    std::string state, code, name;
    bool capital = false;
    double weight = 0;
    int ceps = 0, bairros = 0;
};

// Shares of total by weight, each at least 1 (largest remainders).
void share(std::vector<Municipality> &ms, int total, int Municipality::*field, double power)
{
    double sum = 0;
    for (const Municipality &m : ms)
        sum += std::pow(m.weight, power);
    // One unit each is set aside first, and only the rest is divided by weight. With total 10 and
    // weights 5, 3 and 2 at power 1, rest is 7 and the exact shares are 3.5, 2.1 and 1.4. Whole
    // parts give 4, 3 and 2, and the last unit goes to the .5, making 5, 3 and 2.
    const int rest = total - int(ms.size());
    if (rest < 0)
        fail("fewer rows than municipalities");
    std::vector<std::pair<double, std::size_t>> remainders;
    int given = 0;
    for (std::size_t i = 0; i < ms.size(); ++i) {
        const double exact = rest * std::pow(ms[i].weight, power) / sum;
        ms[i].*field = 1 + int(exact);
        given += int(exact);
        remainders.push_back({exact - std::floor(exact), i});
    }
    std::sort(remainders.begin(), remainders.end(), [](auto &a, auto &b) { return a.first > b.first; });
    // Each remainder is below 1, so fewer units are left over than there are municipalities and
    // the index stays in range.
    for (int i = 0; i < rest - given; ++i)
        ms[remainders[std::size_t(i)].second].*field += 1;
}

void generate(const std::string &samplePath, const std::string &outPath)
{
    // All work goes to the temporary name, so a run that fails part way leaves nothing new under
    // outPath.
    const std::string tmp = outPath + ".tmp";
    // A leftover from an earlier failed run would already hold the tables and make the CREATE
    // statements fail. The result is ignored because the file is normally absent.
    std::remove(tmp.c_str());
    {
        // The sample as the start: its schema, reference rows and own CEPs.
        Db sample(samplePath, SQLITE_OPEN_READONLY);
        Db out(tmp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // Without a journal or syncs a crash can ruin the file, which is acceptable for a
        // temporary one that is only renamed when complete.
        out.exec("PRAGMA journal_mode=OFF");
        out.exec("PRAGMA synchronous=OFF");
        // ATTACH is built as text here, so a quote in the path is doubled: it's.db becomes
        // 'it''s.db'.
        std::string attach = "ATTACH DATABASE '";
        for (char c : samplePath)
            attach += c == '\'' ? std::string("''") : std::string(1, c);
        attach += "' AS sample";
        out.exec(attach.c_str());
        // Descending type puts "table" before "index", since an index needs its table. Rows
        // without SQL are indexes SQLite creates by itself along with the tables.
        sqlite3_stmt *schema = out.prepare("SELECT sql FROM sample.sqlite_master WHERE type IN ('table', 'index') "
                                           "AND sql IS NOT NULL ORDER BY type DESC, rowid");
        // The statements are collected and the query finalized before any of them runs, so no read
        // of the schema is open while it changes.
        std::vector<std::string> ddl;
        while (sqlite3_step(schema) == SQLITE_ROW)
            ddl.push_back(text(schema, 0));
        sqlite3_finalize(schema);
        for (const std::string &s : ddl)
            out.exec(s.c_str());
        out.exec("BEGIN");
        // SELECT * fits because both sides were created from the same statements and so have the
        // same columns in the same order.
        for (const char *t : {"PAIS", "ESTADO", "MUNICIPIO", "BAIRRO", "CEP", "CONSUMIDOR"})
            out.exec(("INSERT INTO main." + std::string(t) + " SELECT * FROM sample." + t).c_str());
        out.exec("COMMIT");
        // SQLite refuses to detach inside a transaction, so this follows the COMMIT.
        out.exec("DETACH DATABASE sample");

        // Every CEP in use, as text. It starts with the sample's and gains each generated one, so
        // its size must be read before generation starts.
        std::set<std::string> taken;
        sqlite3_stmt *q = out.prepare("SELECT NRCEP FROM CEP");
        while (sqlite3_step(q) == SQLITE_ROW)
            taken.insert(text(q, 0));
        sqlite3_finalize(q);
        int sampleBairros = 0, sampleSaoPaulo = 0;
        q = out.prepare("SELECT count(*) FROM BAIRRO");
        if (sqlite3_step(q) == SQLITE_ROW)
            sampleBairros = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
        // The same state and code as isSaoPaulo below; the two must change together.
        q = out.prepare("SELECT count(*) FROM CEP WHERE SGESTADO = 'SP' AND CDMUNICIPIO = '5030'");
        if (sqlite3_step(q) == SQLITE_ROW)
            sampleSaoPaulo = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);

        // One generator feeds the weights, names, amounts and CEP offsets in turn, so an added or
        // removed draw changes everything after it.
        Random r{kSeed};
        std::map<std::string, std::vector<Municipality>> byState;
        // The order decides which town gets which draw, so it has to be fixed for the rows to
        // repeat.
        q = out.prepare("SELECT SGESTADO, CDMUNICIPIO, NMMUNICIPIO FROM MUNICIPIO WHERE CDPAIS = '0055' "
                        "ORDER BY SGESTADO, CDMUNICIPIO");
        while (sqlite3_step(q) == SQLITE_ROW) {
            Municipality m{text(q, 0), text(q, 1), text(q, 2)};
            for (const auto &c : kCapitals)
                m.capital = m.capital || (m.state == c[0] && m.name == c[1]);
            // A heavy tail: most towns have a handful of CEPs, a few many.
            const double u = r.unit();
            // Capitals weigh from 2500 up to 11500, others from 1 to under 421. The sixth power
            // keeps most of them low: u = 0.5 gives about 7.6, u = 0.9 about 224.
            m.weight = m.capital ? 2500.0 + 9000.0 * r.unit() : 1.0 + 420.0 * u * u * u * u * u * u;
            byState[m.state].push_back(std::move(m));
        }
        sqlite3_finalize(q);

        std::vector<Municipality> all;
        for (auto &[state, ms] : byState) {
            // The capital first, so it takes the start of the state's block.
            std::stable_partition(ms.begin(), ms.end(), [](const Municipality &m) { return m.capital; });
            for (Municipality &m : ms)
                all.push_back(m);
        }
        auto isSaoPaulo = [](const Municipality &m) { return m.state == "SP" && m.code == "5030"; };
        const auto sp = std::find_if(all.begin(), all.end(), isSaoPaulo);
        if (sp == all.end())
            fail("the sample has no São Paulo city (SP 5030)");
        // Copied before the erase, which invalidates the iterator. The city leaves the list
        // because its count is fixed and must not take part in the weighted split.
        const Municipality spCity = *sp;
        all.erase(sp);
        const int sampleCeps = int(taken.size());
        // If the sample held 1,000 CEPs, 100 of them in São Paulo city, the city would get 59,900
        // more and the others would share 930,653. Together with the sample that makes 991,553.
        share(all, kCeps - sampleCeps - (kSaoPauloCeps - sampleSaoPaulo), &Municipality::ceps, 1.0);
        Municipality spFilled = spCity;
        spFilled.ceps = kSaoPauloCeps - sampleSaoPaulo;
        // Back at the front, so the city comes first in its state's order and takes the start of
        // the SP block.
        all.insert(all.begin(), spFilled);
        for (Municipality &m : all)
            m.weight = double(m.ceps);
        // Neighbourhoods follow the CEP counts, but the power of 0.8 flattens the differences: a
        // hundred times the CEPs brings only about forty times the weight.
        share(all, kBairros - sampleBairros, &Municipality::bairros, 0.8);

        // Holds pointers into all, which must not grow or be reordered from here on.
        std::map<std::string, std::vector<Municipality *>> order;
        for (Municipality &m : all)
            order[m.state].push_back(&m);

        // One transaction around all the inserts spares a commit for each of nearly a million
        // rows.
        out.exec("BEGIN");
        sqlite3_stmt *insBairro = out.prepare("INSERT INTO BAIRRO (CDPAIS, SGESTADO, CDMUNICIPIO, CDBAIRRO, NMBAIRRO, "
                                              "VRTXENTREGA, QTHORAENTREGA) VALUES ('0055', ?, ?, ?, ?, ?, ?)");
        sqlite3_stmt *insCep = out.prepare("INSERT INTO CEP (NRCEP, DSLOGCEP, CDPAIS, SGESTADO, CDMUNICIPIO, CDBAIRRO) "
                                           "VALUES (?, ?, '0055', ?, ?, ?)");
        for (auto &[state, ms] : order) {
            // The state's CEP numbers: its blocks as one line, split evenly
            // with a jitter inside each step, in the municipalities' order.
            std::vector<std::pair<long, long>> blocks;
            long span = 0;
            for (const Block &b : kBlocks)
                if (state == b.state) {
                    // Both ends are inclusive: RR's 69300 to 69399 becomes 69300000 to 69399999,
                    // which adds 100,000 to span.
                    blocks.push_back({long(b.first) * 1000, long(b.last) * 1000 + 999});
                    span += (long(b.last) - b.first + 1) * 1000;
                }
            if (blocks.empty())
                fail("no CEP block for state " + state);
            long total = 0;
            for (const Municipality *m : ms)
                total += m->ceps;
            // Numbers available per CEP to place. A span of 100,000 with 5,000 CEPs gives a step
            // of 20. total is at least 1, since each municipality has at least one CEP.
            const double step = double(span) / double(total);
            // Runs on across the state's municipalities, so each one gets the stretch of numbers
            // after its predecessor's.
            long index = 0;
            for (Municipality *m : ms) {
                char code[16];
                for (int b = 0; b < m->bairros; ++b) {
                    // Codes count up from 0000001000. The CEP loop below builds its codes by the
                    // same formula, and the two must agree for a CEP to point at an existing
                    // neighbourhood.
                    std::snprintf(code, sizeof code, "%010d", 1000 + b);
                    bind(insBairro, 1, m->state);
                    bind(insBairro, 2, m->code);
                    bind(insBairro, 3, code);
                    bind(insBairro, 4, bairroName(r, b));
                    // Gives 2.00 to 14.99 in steps of 0.01.
                    sqlite3_bind_double(insBairro, 5, double(200 + r.below(1300)) / 100.0);
                    // Gives 0020 to 0080 in steps of 5, in the buffer that held the code; bind()
                    // has already had that copied.
                    std::snprintf(code, sizeof code, "%04d", 20 + 5 * r.below(13));
                    bind(insBairro, 6, code);
                    out.step(insBairro);
                }
                // Streets of about four CEPs each, in neighbourhood runs.
                std::string street;
                for (int i = 0; i < m->ceps; ++i, ++index) {
                    // The jitter stays under step - 1, so it cannot reach the next CEP's start:
                    // with a step of 20, index 3 lands on 60 to 78 and index 4 starts at 80. With
                    // a step under 2 the jitter is always 0.
                    long offset = long(double(index) * step) + long(r.unit() * std::max(1.0, step - 1.0));
                    offset = std::min(offset, span - 1);
                    long number = 0;
                    // Turns the offset into a number by walking the blocks. In DF the first block
                    // holds 2,800,000 numbers, so offset 2,800,005 leaves 5 for the second and
                    // gives 73000005.
                    for (const auto &[from, to] : blocks) {
                        if (offset <= to - from) {
                            number = from + offset;
                            break;
                        }
                        offset -= to - from + 1;
                    }
                    char cep[24];
                    // Padding to eight digits keeps the leading zero of São Paulo's CEPs, as in
                    // 01000000, and matches the text form held in taken.
                    std::snprintf(cep, sizeof cep, "%08ld", number);
                    // insert() tests and reserves in one step, so generated numbers cannot repeat
                    // each other either.
                    while (!taken.insert(cep).second) // a sample CEP: the next free number
                        std::snprintf(cep, sizeof cep, "%08ld", ++number);
                    if (i % 4 == 0 || street.empty())
                        street = streetName(r);
                    // Splits the CEPs into even consecutive runs: 10 CEPs over 3 neighbourhoods
                    // give 0 to 3 to the first, 4 to 6 to the second and 7 to 9 to the third. As i
                    // stays below ceps, the result stays below bairros.
                    const int bairro = int(long(i) * m->bairros / std::max(1, m->ceps));
                    std::snprintf(code, sizeof code, "%010d", 1000 + bairro);
                    bind(insCep, 1, cep);
                    bind(insCep, 2, street);
                    bind(insCep, 3, m->state);
                    bind(insCep, 4, m->code);
                    bind(insCep, 5, code);
                    out.step(insCep);
                }
            }
        }
        sqlite3_finalize(insBairro);
        sqlite3_finalize(insCep);
        out.exec("COMMIT");
    }
    // Both connections were closed at the end of the block above, so the file is complete before
    // it takes its final name.
    if (std::rename(tmp.c_str(), outPath.c_str()) != 0)
        fail("cannot rename " + tmp + " to " + outPath);
}

// COPY text: tab between fields, \N for NULL, backslash escapes.
void copyOut(const std::string &path, const std::string &table)
{
    // A table name cannot be bound as a parameter and goes into the SQL as text, so only these six
    // names are accepted.
    bool known = false;
    for (const char *t : {"PAIS", "ESTADO", "MUNICIPIO", "BAIRRO", "CEP", "CONSUMIDOR"})
        known = known || table == t;
    if (!known)
        fail("no table " + table);
    Db db(path, SQLITE_OPEN_READONLY);
    sqlite3_stmt *st = db.prepare(("SELECT * FROM " + table).c_str());
    std::string line;
    while (sqlite3_step(st) == SQLITE_ROW) {
        line.clear();
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (c)
                line += '\t';
            // Has to come before text(), which would turn NULL into an empty string; COPY treats
            // the two as different values.
            if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                line += "\\N";
                continue;
            }
            for (char ch : text(st, c)) {
                // A raw tab or line break in a value would end the field or the row early. Other
                // bytes, UTF-8 sequences included, pass through unchanged.
                switch (ch) {
                case '\\': line += "\\\\"; break;
                case '\t': line += "\\t"; break;
                case '\n': line += "\\n"; break;
                case '\r': line += "\\r"; break;
                default: line += ch;
                }
            }
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    sqlite3_finalize(st);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) {
            copyOut(argv[2], argv[3]);
            // Output is buffered, so a write error such as a full disk may only show at the flush;
            // it then gives exit code 2.
            return std::fflush(stdout) == 0 ? 0 : 2;
        }
        if (argc == 3) {
            generate(argv[1], argv[2]);
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gennational: %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "usage: gennational SAMPLE.db OUTPUT.db\n"
                         "       gennational --copy FILE.db TABLE\n");
    // Wrong arguments exit with 1, failures during the work with 2, so a calling script can tell
    // them apart.
    return 1;
}
