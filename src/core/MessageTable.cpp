#include "MessageTable.h"

#include "FileSystem.h"
#include "Ini.h"

#include <atomic>
#include <iterator>
#include <vector>

namespace concordix {

namespace {

// The Portuguese texts of the design, exactly as Idiomas/portugues.ini gives them (with "|"
// already turned into line breaks). A read past the end of the table (no language file, or an
// incomplete one) shows these, so no caption or message box is ever left blank by a short file.
// Entry n is the text of the Msg whose value is n; MessageTable.h says where each is shown and
// what its "%1" and "%2" stand for.
constexpr const char16_t* kDesignTexts[] = {
    u"MD5 \r\nÚnico Arquivo", // 0
    u"MD5 - Multiplos\r\nArquivos", // 1
    u"Opções", // 2
    u"Idioma:", // 3
    u"Formulário\r\nSempre No Topo", // 4
    u"Pastas", // 5
    u"Pasta Origem:", // 6
    u"Pasta Destino:", // 7
    u"Incluir Subdiretórios", // 8
    u"&Verificar", // 9
    u"Lista de Arquivos Não Aprovados", // 10
    u"Tentar Copiar Arquivos Não Aprovados", // 11
    u"Arquivo", // 12
    u"Arquivo Origem:", // 13
    u"Arquivo Destino:", // 14
    u"Poderá usar a opção Drag Drop arrastando os arquivos nos quadros selecionados:", // 15
    u"Selecione uma Pasta", // 16
    u"Os arquivos com MD5 diferente serão copiados novamente da origem para o destino, substituindo os arquivos de destino.", // 17
    u"Nenhum arquivo da lista tem MD5 diferente. Só os arquivos com MD5 diferente podem ser copiados novamente.", // 18
    u"A lista de arquivos não aprovados está vazia.", // 19
    u"Escolha o arquivo de origem e o arquivo de destino.", // 20
    u"Os arquivos são iguais: os dois MD5 conferem.", // 21
    u"Os arquivos são diferentes: os dois MD5 não conferem.", // 22
    u"Informe a pasta de origem e a pasta de destino.", // 23
    u"A pasta de origem e a pasta de destino são a mesma.", // 24
    u"Arraste apenas um arquivo de cada vez.", // 25
    u"Ao ser minimizado, o Concordix fica na bandeja do sistema. Clique duas vezes no ícone para restaurar a janela.", // 26
    u"Versão:", // 27
    u"Data:", // 28
    u"Desenvolvido por:", // 29
    u"Site:", // 30
    u"Licença:", // 31
    u"Obrigado por usar o Concordix!", // 32
    u"Arquivos MD5 Diferente", // 33
    u"Preparando a cópia dos arquivos...", // 34
    u"Copiando: ", // 35
    u"Cópia concluída. Deseja verificar os arquivos novamente?", // 36
    u"Calculando MD5:", // 37
    u"Verificando arquivos...", // 38
    u"Não foi possível calcular o MD5 do arquivo de origem.", // 39
    u"MD5:", // 40
    u"Não foi possível calcular o MD5 do arquivo de destino.", // 41
    u"Verificando:", // 42
    u"Listando os arquivos, aguarde...", // 43
    u"Processados:", // 44
    u"Deseja parar a verificação?", // 45
    u"Arquivos Inexistente", // 46
    u"Arquivos Leitura Negado", // 47
    u"A verificação foi interrompida.", // 48
    u"Foram encontrados arquivos não aprovados.", // 49
    u"Todos os arquivos foram aprovados.", // 50
    u"Resultado da Verificação", // 51
    u"Em Progresso ...", // 52
    u"Minimizar On Tray", // 53
    u"Parar", // 54
    u"&OK", // 55
    u"Cancelar", // 56
    u"Minimizar\r\nBandeja Sistema", // 57
    u"Tipo Erro", // 58
    u"Todos os Arquivos", // 59
    u"&Restaurar / Minimizar", // 60
    u"Sobre", // 61
    u"&Sair", // 62
    u"Bem-vindo ao Concordix", // 63
    u"Parando, aguarde...", // 64
    u"Memória em Uso:", // 65
    u"Ao trocar o idioma, a lista de arquivos não aprovados será esvaziada. Deseja continuar?", // 66
    u"Dúvidas ou sugestões:", // 67
    u"Tradutor", // 68
    u"E-mail", // 69
    u"Visite o site do desenvolvedor", // 70
    u"Nenhum arquivo foi encontrado na pasta de origem.", // 71
    u"Total Arquivos", // 72
    u"Status", // 73
    u"MD5 Iguais", // 74
    u"Mostrar Arquivos e Pastas Ocultos", // 75
    u"Não foi possível copiar %1 arquivo(s).", // 76
    u"Abrir", // 77
    u"%1/s", // 78
    u"Faltam %1", // 79
    u"%1 de %2", // 80
    u"Copiar caminhos", // 81
    u"Abrir pasta do arquivo", // 82
    u"Salvar lista como CSV...", // 83
    u"Não foi possível salvar a lista.", // 84
    u"O Concordix abre um ou dois arquivos, ou uma ou duas pastas: uma origem e um destino.", // 85
    u"Solte uma única pasta.", // 86
    u"Extras no Destino", // 87
    u"Só no Destino", // 88
    u"(anterior)", // 89
    u"Não é possível ler a pasta de origem:\r\n%1\r\n%2", // 90
    u"A pasta de destino não existe ou não é uma pasta:\r\n%1\r\n%2", // 91
    u"O destino é o próprio arquivo de origem.", // 92
    u"Motivo", // 93
    u"%1 (+%2 pastas)", // 94
    u"Ler a cópia do disco", // 95
    u"Leitura da Cópia", // 96
    u"Toda a cópia foi lida do disco, não da memória.", // 97
    u"%1 de %2 arquivos não foram lidos do disco:", // 98
    u"%1 em %2: lidos da memória (o sistema de arquivos guarda os arquivos na memória)", // 99
    u"%1 em %2: lidos pelo cache, como a opção pede", // 100
    u"%1 em %2: lidos pelo cache (outro programa mantém as páginas na memória)", // 101
    u"%1 em %2: lidos pelo cache (não foi possível confirmar a leitura do disco)", // 102
    u"Subpastas Não Incluídas", // 103
    u"Os arquivos verificados foram aprovados, mas as subpastas não foram incluídas.", // 104
    u"Caminho", // 105
    u"(origem)", // 106
    u"(destino)", // 107
    u"Mostrar resumo da verificação", // 108
    u"Nenhum gerenciador de arquivos abriu a pasta:\r\n%1", // 109
    u"Lista salva em %1 (%2 linhas).", // 110
    u"Uma verificação está em andamento. Deseja pará-la e fechar o Concordix?", // 111
    u"Não foi possível abrir o site: nenhum navegador está disponível.\r\n%1", // 112
    u"Escolher o arquivo de origem", // 113
    u"Escolher o arquivo de destino", // 114
    u"Escolher a pasta de origem", // 115
    u"Escolher a pasta de destino", // 116
    u"Caminho do arquivo de origem", // 117
    u"Caminho do arquivo de destino", // 118
    u"Caminho da pasta de origem", // 119
    u"Caminho da pasta de destino", // 120
    u"Verde: um arquivo foi solto neste quadro", // 121
    u"O arquivo de origem e o arquivo de destino são o mesmo arquivo.", // 122
    u"Não foi possível calcular o MD5 do arquivo de origem:\r\n%1\r\n%2", // 123
    u"Não foi possível calcular o MD5 do arquivo de destino:\r\n%1\r\n%2", // 124
    u"%1/s, %2 arquivos/s", // 125
    u"sem permissão de gravação para este usuário; deixado como está", // 126
    u"é um link simbólico; uma cópia nunca é gravada através de um link, deixado como está", // 127
    u"uma pasta no caminho é um link simbólico, que não é seguido", // 128
    u"origem e destino são o mesmo arquivo", // 129
    u"não é um arquivo comum", // 130
    u"não há espaço suficiente no destino", // 131
    u"em uso por outro programa (bloqueado)", // 132
    u"Salvar MD5...", // 133
    u"Conferir com Arquivo MD5...", // 134
    u"Salvar os MD5 da pasta de origem como", // 135
    u"Escolha o arquivo MD5 com que conferir a pasta de destino", // 136
    u"Linha Inválida", // 137
    u"Arquivos MD5 (*.md5)", // 138
    u"Todos os arquivos (*)", // 139
    u"Gravados no arquivo MD5", // 140
    u"Linhas inválidas", // 141
    u"Os MD5 de todos os arquivos foram salvos.", // 142
    u"Alguns arquivos não puderam ser lidos e não estão no arquivo MD5.", // 143
    u"Não foi possível gravar o arquivo MD5:\r\n%1", // 144
    u"Não é possível ler o arquivo MD5:\r\n%1\r\n%2", // 145
    u"O arquivo MD5 não tem nenhuma linha de MD5 válida:\r\n%1", // 146
    u"Informe a pasta de origem.", // 147
    u"Informe a pasta de destino.", // 148
    u"Calculando MD5...", // 149
    u"Conferindo arquivos...", // 150
    u"Não é possível usar a pasta:\r\n%1\r\n%2", // 151
};
static_assert(std::size(kDesignTexts) == std::size_t(kMessageCount),
              "every message has a built-in text and a name in Msg");

// The number of a key named "M" (either case) and a decimal number without leading zeros, as
// key "M<i>" is matched by a case-blind lookup; -1 for any other name.
qsizetype messageIndex(QStringView name)
{
    if (name.size() < 2 || name.size() > 11
        || (name[0] != QLatin1Char('M') && name[0] != QLatin1Char('m'))
        || (name[1] == QLatin1Char('0') && name.size() > 2))
        return -1;
    qsizetype n = 0;
    for (qsizetype k = 1; k < name.size(); ++k) {
        const char16_t c = name[k].unicode();
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Every "|" replaced by "\r\n", in one allocation.
QString withLineBreaks(QStringView value)
{
    const qsizetype bars = value.count(QLatin1Char('|'));
    if (bars == 0)
        return value.toString();
    QString out(value.size() + bars, Qt::Uninitialized);
    QChar* d = out.data();
    for (QChar c : value) {
        if (c == QLatin1Char('|')) {
            *d++ = QLatin1Char('\r');
            *d++ = QLatin1Char('\n');
        } else {
            *d++ = c;
        }
    }
    return out;
}

std::atomic<MessageList>& slot()
{
    static std::atomic<MessageList> table{std::make_shared<const QStringList>()};
    return table;
}

} // namespace

MessageList MessageTable::current()
{
    return slot().load();
}

void MessageTable::publish(MessageList table)
{
    if (!table)
        table = std::make_shared<const QStringList>();
    slot().store(std::move(table));
}

MessageList MessageTable::load(const QString& languageFile)
{
    // A FIFO or device named like a language file would block the reader for good; such a path
    // reads as a missing file.
    if (!isRegularFile(languageFile))
        return std::make_shared<const QStringList>();

    // Every key of the section counts towards the length, whatever its name: a file with stray
    // keys still reaches M75, and one lacking a key leaves that entry empty.
    const IniSection section = IniSection::read(languageFile, QStringLiteral("traducao"));
    const qsizetype count = section.size();
    // One pass over the entries, each name taken apart as "M" and a number, so a file of any
    // number of keys is read in time linear in its size. The first entry of a number wins, as a
    // read of that key would find it.
    QStringList list(count);
    std::vector<bool> filled(size_t(count), false);
    for (qsizetype e = 0; e < section.entryCount(); ++e) {
        const qsizetype i = messageIndex(section.entryName(e));
        if (i < 0 || i >= count || filled[size_t(i)])
            continue;
        filled[size_t(i)] = true;
        list[i] = withLineBreaks(section.entryValueView(e));
    }
    return std::make_shared<const QStringList>(std::move(list));
}

QString MessageTable::fallback(int n)
{
    if (n < 0 || n >= int(std::size(kDesignTexts)))
        return QString();
    return QString::fromUtf16(kDesignTexts[n]);
}

QString lerid(int n)
{
    const MessageList table = MessageTable::current();
    if (n >= 0 && n < table->size())
        return table->at(n);
    return MessageTable::fallback(n);
}

} // namespace concordix
