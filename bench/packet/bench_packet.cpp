// Encode and decode of a municipality list the size of the largest state's
// (853 rows of a 4-character code and a name of up to 32 characters).
#include "platform/clientdataset.h"
#include "platform/packet.h"

#include <benchmark/benchmark.h>

using namespace platform;

namespace {

constexpr int kRows = 853;

// Built on the first call and shared after that; the order here must match the order of the cells
// in rows().
const QList<FieldDef> &fields()
{
    static const QList<FieldDef> f{{"CDMUNICIPIO", FieldType::String, 4, false},
                                   {"NMMUNICIPIO", FieldType::String, 32, false}};
    return f;
}

const QList<Row> &rows()
{
    static const QList<Row> r = [] {
        static const char *const parts[] = {"São", "Santa", "Conceição", "do", "Rio", "Vermelho", "Bom",
                                            "Jesus", "Minas", "Novas", "Alto", "Paraíso", "Mato", "Dentro"};
        QList<Row> out;
        for (int i = 0; i < kRows; ++i) {
            QString name;
            // Words are added until the name reaches 8 to 31 characters, depending on i, so
            // lengths vary: row 0 needs 8 and becomes "São do Bom".
            for (int k = 0; name.size() < 8 + i % 24; ++k)
                name += QString::fromUtf8(parts[(i * 7 + k * 3) % 14]) + u' ';
            // Codes run from 0001 to 0853; the name is cut to the field's 32 characters before a
            // trailing space is trimmed.
            out.append(Row{QString::number(i + 1).rightJustified(4, u'0'), name.left(32).trimmed()});
        }
        return out;
    }();
    return r;
}

void rowsPerSecond(benchmark::State &state)
{
    // Called after the timing loop, when the iteration count is final; kIsRate divides the rows by
    // the measured time.
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

void BM_EncodePacket(benchmark::State &state)
{
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray p = encodePacket(fields(), rows());
        bytes = p.size();
        benchmark::DoNotOptimize(p.constData());
    }
    rowsPerSecond(state);
    state.counters["packet bytes"] = double(bytes);
}
BENCHMARK(BM_EncodePacket);

void BM_DecodePacket(benchmark::State &state)
{
    // Encoded once before the loop, so only decoding is timed.
    const QByteArray p = encodePacket(fields(), rows());
    for (auto _ : state) {
        const PacketContent c = decodePacket(p);
        benchmark::DoNotOptimize(c.rows.constData());
    }
    rowsPerSecond(state);
}
BENCHMARK(BM_DecodePacket);

// What a lookup does with a query answer: load into a dataset and walk it.
void BM_LoadAndWalkDataSet(benchmark::State &state)
{
    const QVariant p(encodePacket(fields(), rows()));
    ClientDataSet ds("cdsMunicipio");
    for (auto _ : state) {
        ds.setData(p);
        qsizetype chars = 0;
        // The field is looked up by name in each row, so that cost is part of the figure; the sum
        // gives every read a use.
        for (ds.first(); !ds.eof(); ds.next())
            chars += ds.fieldByName("NMMUNICIPIO").asString().size();
        benchmark::DoNotOptimize(chars);
    }
    rowsPerSecond(state);
}
BENCHMARK(BM_LoadAndWalkDataSet);

} // namespace

BENCHMARK_MAIN();
