#pragma once
// The tags of the field buttons that can be active (inLblAtiv), in the order
// Enter walks them. Every folder of the module names fields by these.

namespace tag {
enum FieldTag : int {
    Cep = 9,
    Endereco = 10,
    Complemento = 11,
    Pais = 12,
    Estado = 13,
    Municipio = 14,
    Bairro = 15,
    Referencia = 16,
    First = Cep,
    Last = Referencia,
};
} // namespace tag
using tag::FieldTag;

constexpr bool isFieldTag(int value)
{
    return value >= tag::First && value <= tag::Last;
}

// What the text fields hold at most: the widths of the result packet's
// fields they go to (DSENDECONS, DSCOMPLENDECONS, DSREFERENDECONS).
inline constexpr int kEnderecoSize = 50, kComplementoSize = 100, kReferenciaSize = 2000;
