// The services' answers from the received bytes to the fields the lookup
// takes: reading, conversion, the XML answer held to the document of the
// same bytes, the XML and JSON replies under each status, the name keys,
// the street search's array (its rows and the searched state's) and the
// range of house numbers.
#include "fuzzcheck.h"

#include "hostlib/consiste.h"
#include "postalcode/cepanswer.h"
#include "postalcode/numberrange.h"
#include "postalcode/streetsearch.h"

#include "support/domxmlanswer.h"

#include <cstdint>

namespace {

const char kTarget[] = "fuzz_cepanswer";

// What the lookup keeps of an address: no character no name holds, each
// text within its field.
void checkKept(const cep::Address &a)
{
    if (cep::hasUnusableCharacters(a))
        fuzzFail(kTarget, "an unusable character reached a kept address");
    if (!(cep::fitted(a) == a))
        fuzzFail(kTarget, "a kept text is longer than its field");
}

void checkReply(const cep::Reply &reply)
{
    if (reply.outcome != cep::Outcome::Found && !(reply.address == cep::Address{}))
        fuzzFail(kTarget, "an address came with a reply that is no answer");
    if (reply.outcome == cep::Outcome::Found) {
        checkKept(reply.address);
        if (cep::namesNothing(reply.address))
            fuzzFail(kTarget, "a found answer names nothing");
    }
    for (const QString *text : {&reply.address.uf, &reply.address.localidade, &reply.address.bairro,
                                &reply.address.logradouro, &reply.address.faixa}) {
        (void)hostlib::Consiste::EmptyString(*text);
        (void)cep::matchKey(*text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString text = cep::readAnswer(bytes);
    if (text.contains(u'\n') || text.contains(u'\r'))
        fuzzFail(kTarget, "line breaks survived the reading");
    (void)cep::isCepDigits(text.left(8));
    (void)cep::matchKey(text);

    // The token reader gives what a document of the same bytes holds.
    const std::optional<cep::XmlAnswer> xml = cep::readXmlAnswer(bytes);
    if (xml != domXmlAnswer(bytes))
        fuzzFail(kTarget, "the XML answer reads otherwise than its document");
    if (xml)
        for (const QString *value : {&xml->uf, &xml->localidade, &xml->bairro, &xml->logradouro, &xml->complemento}) {
            (void)hostlib::Consiste::EmptyString(*value);
            (void)cep::matchKey(*value);
        }

    // Only a 200 is ever an answer; a 404 of the second kind is "does not exist".
    for (cep::Kind kind : {cep::Kind::ViaCep, cep::Kind::BrasilApi}) {
        const cep::Reply ok = cep::readReply(kind, 200, bytes);
        checkReply(ok);
        if (kind == cep::Kind::ViaCep && ok.outcome == cep::Outcome::Found && (!xml || xml->error))
            fuzzFail(kTarget, "an XML answer was taken that does not load or says there is no such CEP");
        for (int status : {301, 404, 500}) {
            const cep::Reply other = cep::readReply(kind, status, bytes);
            const bool notFound = kind == cep::Kind::BrasilApi && status == 404;
            if (other.outcome != (notFound ? cep::Outcome::NotFound : cep::Outcome::Failed))
                fuzzFail(kTarget, "an error status gave an answer");
        }
    }

    // The street search's array, and every range text it brings.
    const cep::StreetReply street = cep::streetReply(200, bytes);
    if ((street.outcome == cep::Outcome::Found) == street.ceps.isEmpty())
        fuzzFail(kTarget, "a street answer's outcome does not match its rows");
    for (const cep::StreetCep &c : street.ceps) {
        if (!cep::isCepDigits(c.cep))
            fuzzFail(kTarget, "a street answer gave a CEP that is not eight digits");
        if (c.address.logradouro.trimmed().isEmpty())
            fuzzFail(kTarget, "a street answer gave a row without a street");
        checkKept(c.address);
        if (const auto range = cep::parseRange(c.address.faixa); range && range->from > range->to)
            fuzzFail(kTarget, "a range ends before it begins");
    }
    // Only the searched state's rows are kept.
    for (const QString uf : {QStringLiteral("SP"), text.left(2)})
        for (const cep::StreetCep &c : cep::rowsOfState(street.ceps, uf))
            if (uf.trimmed().isEmpty() || c.address.uf.trimmed().compare(uf.trimmed(), Qt::CaseInsensitive) != 0)
                fuzzFail(kTarget, "a street row of another state was kept");
    if (const auto range = cep::parseRange(text); range && range->from > range->to)
        fuzzFail(kTarget, "a range ends before it begins");
    (void)cep::houseNumber(text, text.left(8));
    (void)cep::keepHouseNumber(text, text.left(8));
    return 0;
}
