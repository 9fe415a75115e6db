// The services' answers from the received bytes to the fields the lookup
// takes: reading, conversion, the document, the XML and JSON replies under
// each status, and the name keys.
#include "fuzzcheck.h"

#include "hostlib/consiste.h"
#include "postalcode/cepanswer.h"

#include <QDomDocument>
#include <cstdint>

namespace {

const char kTarget[] = "fuzz_cepanswer";

const char *const kElements[] = {"uf", "localidade", "bairro", "logradouro", "erro"};

void checkReply(const cep::Reply &reply)
{
    if (reply.outcome != cep::Outcome::Found && !(reply.address == cep::Address{}))
        fuzzFail(kTarget, "an address came with a reply that is no answer");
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

    const std::unique_ptr<QDomDocument> doc = cep::answerDocument(bytes);
    if (doc) {
        if (cep::isErrorAnswer(*doc))
            fuzzFail(kTarget, "an error answer was loaded");
        for (const char *name : kElements) {
            const QString value = cep::elementText(*doc, QString::fromLatin1(name));
            (void)hostlib::Consiste::EmptyString(value);
            (void)cep::matchKey(value);
        }
    }

    // Only a 200 is ever an answer; a 404 of the second kind is "does not exist".
    for (cep::Kind kind : {cep::Kind::ViaCep, cep::Kind::BrasilApi}) {
        const cep::Reply ok = cep::readReply(kind, 200, bytes);
        checkReply(ok);
        if (kind == cep::Kind::ViaCep && (ok.outcome == cep::Outcome::Found) && !doc)
            fuzzFail(kTarget, "an XML answer was taken that does not load");
        for (int status : {301, 404, 500}) {
            const cep::Reply other = cep::readReply(kind, status, bytes);
            const bool notFound = kind == cep::Kind::BrasilApi && status == 404;
            if (other.outcome != (notFound ? cep::Outcome::NotFound : cep::Outcome::Failed))
                fuzzFail(kTarget, "an error status gave an answer");
        }
    }
    return 0;
}
