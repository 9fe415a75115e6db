// The web service's answer from the downloaded bytes to the fields the
// lookup takes: reading, conversion, the conversion file, the document, the
// elements and the name keys.
#include "fuzzcheck.h"

#include "hostlib/consiste.h"
#include "postalcode/cepanswer.h"

#include <QDomDocument>
#include <cstdint>

namespace {

const char kTarget[] = "fuzz_cepanswer";

const char *const kElements[] = {"uf", "localidade", "bairro", "logradouro", "erro"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString text = cep::readAnswer(bytes);
    if (text.contains(u'\n') || text.contains(u'\r'))
        fuzzFail(kTarget, "line breaks survived the reading");
    (void)cep::isCepDigits(text.left(8));
    (void)cep::matchKey(text);

    // The chain the fetch runs through its files, and the one without them.
    std::unique_ptr<QDomDocument> viaFile;
    if (!text.isEmpty())
        viaFile = cep::loadAnswer(cep::conversionFileBytes(cep::convertAnswer(text)));
    const std::unique_ptr<QDomDocument> doc = cep::answerDocument(bytes);
    if (bool(doc) != bool(viaFile))
        fuzzFail(kTarget, "the file chain and answerDocument disagree");
    if (!doc)
        return 0;
    if (cep::isErrorAnswer(*doc))
        fuzzFail(kTarget, "an error answer was loaded");
    for (const char *name : kElements) {
        const QString value = cep::elementText(*doc, QString::fromLatin1(name));
        (void)hostlib::Consiste::EmptyString(value);
        (void)cep::matchKey(value);
    }
    return 0;
}
