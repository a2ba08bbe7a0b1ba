// XML forms of a record: the plain form of the engine's reports (elements as
// members, attributes as "__attr" members) and a typed form that keeps kinds.
#include "intent/hintent.h"

#include "intent/hintentconvert.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Added to an attribute's name inside the record: id="7" is stored as id__attr, so it cannot
// collide with a child element called id.
const QString kAttr = QStringLiteral("__attr");
// Marks the text of an element that also has attributes. <a x="1">t</a> becomes a record with
// x__attr = "1" and a__value = "t".
const QString kValue = QStringLiteral("__value");

// To be asked after every readNext. Input that stops too early counts as an error in
// QXmlStreamReader, so it is caught here as well.
bool failed(const QXmlStreamReader& reader)
{
    return reader.hasError() || reader.tokenType() == QXmlStreamReader::Invalid;
}

// Moves past the document start; false when the reader ends or fails first.
bool reachDocumentStart(QXmlStreamReader& reader)
{
    // Qt reports a document start even when the text has no XML declaration, so documents without
    // one get through too.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.tokenType() == QXmlStreamReader::StartDocument)
            return true;
    }
    return false;
}

// "True" for a positive integer or the word true in any case.
bool xmlBool(const QString& text)
{
    // The number is tried first: "2" is true, "0" and "-1" are false. Any other text but the word
    // true, "yes" for example, is false.
    bool ok = false;
    const long long n = text.toLongLong(&ok, 10);
    if (ok)
        return n > 0;
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---------------------------------------------------------------- plain reader

// Stores one element into its parent by what the parent already holds under
// the element's name. The element's record was built for this parent alone,
// so it is stored as it is.
void CHIntent::storePlainElement(const QSharedPointer<CHIntent>& parent, const QString& name,
                                 const QSharedPointer<CHIntent>& record, const QString& text)
{
    // The first element of a name is stored alone, as a record if it has one and as text
    // otherwise. A second one turns the member into a list, and later ones are appended to it.
    HIntentMemberType kind;
    if (!parent->memberKind(name, kind)) {
        if (record)
            parent->adoptMember(name, record);
        else
            parent->addModifyMember(name, text);
        return;
    }
    bool ok = false;
    switch (kind) {
    // With <a>x</a><a>y</a> the member holds "x" at this point and becomes the list "x", "y". The
    // old text has to be fetched before the member is removed.
    case STRING: {
        const QString old = parent->gs(name, ok);
        parent->removeMember(name);
        parent->addModifyMember(name, QStringList{old, text});
        break;
    }
    case STRINGLIST: parent->append(name, text); break;
    // The first record and the new one become a list of two. An element that has only text brings
    // no record and adds nothing to the list.
    case HINTENT: {
        QList<QSharedPointer<CHIntent> > list;
        list.append(parent->gh(name, ok));
        if (record)
            list.append(record);
        parent->removeMember(name);  // the list keeps the old child alive
        parent->adoptMember(name, list);
        break;
    }
    case HINTENTLIST:
        if (record)
            parent->adoptAppend(name, record);
        break;
    // The number and truth kinds are dealt with by iReadNextNode before it calls this method.
    default: break;
    }
}

// Shared by the plain and the typed form. The readers report failure through the error flag, since
// a null record is also an ordinary result for them; here both end as a null pointer. Nothing
// after the root's end tag is read.
QSharedPointer<CHIntent> CHIntent::readXML(QXmlStreamReader& reader, bool plain)
{
    if (!reachDocumentStart(reader))
        return QSharedPointer<CHIntent>();
    bool error = false;
    QSharedPointer<CHIntent> result = plain ? readNextNode(reader, QString(), QSharedPointer<CHIntent>(), error)
                                            : readHIntentNextNode(reader, QString(), error);
    return error ? QSharedPointer<CHIntent>() : result;
}

// Reads one element and leaves the reader on its end tag. With an empty name it first moves to the
// root's start tag; with a name the reader must already stand on that element's start tag. The
// element is stored into the parent, if there is one, and its record is returned, which is null
// for an element of text alone.
QSharedPointer<CHIntent> CHIntent::readNextNode(QXmlStreamReader& reader, QString name,
                                                QSharedPointer<CHIntent> parent, bool& error)
{
    const hintentconv::NestingGuard nesting;
    if (nesting.tooDeep()) {
        error = true;
        return QSharedPointer<CHIntent>();
    }
    if (name.isEmpty()) {
        reader.readNext();
        // The token right after the document start has to be the root's start tag. Anything else
        // there, a comment for instance, refuses the document.
        if (failed(reader) || !reader.isStartElement()) {
            error = true;
            return QSharedPointer<CHIntent>();
        }
        name = reader.name().toString();
    }
    // Copied now because the reader drops the attributes of a start tag as soon as it reads on.
    const QXmlStreamAttributes attributes = reader.attributes();
    QSharedPointer<CHIntent> record;
    QString text;
    bool ended = false;
    while (!ended) {
        reader.readNext();
        if (failed(reader)) {
            error = true;
            return QSharedPointer<CHIntent>();
        }
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            // The record is made only when the first child turns up, so an element with text alone
            // stays a plain text in its parent.
            if (!record)
                record = QSharedPointer<CHIntent>(new CHIntent(name));
            readNextNode(reader, reader.name().toString(), record, error);
            // The flag has to be asked, not the returned pointer, because a child with nothing but
            // text returns null too.
            if (error)
                return QSharedPointer<CHIntent>();
            break;
        // Appended because one text may arrive in several pieces, for example around a comment or
        // a CDATA section.
        case QXmlStreamReader::Characters: text += reader.text(); break;
        case QXmlStreamReader::EndElement: ended = true; break;
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::NoToken:
            error = true;
            return QSharedPointer<CHIntent>();
        default: break;
        }
    }
    // Attributes need a record to live in, so even an element without children gets one here. Its
    // text then moves into the record under the marked name. Without attributes, text beside child
    // elements is not kept in the record.
    if (!attributes.isEmpty()) {
        if (!record)
            record = QSharedPointer<CHIntent>(new CHIntent(name));
        for (const QXmlStreamAttribute& a : attributes)
            record->addModifyMember(a.name().toString() + kAttr, a.value().toString());
        if (!text.isEmpty())
            record->addModifyMember(name + kValue, text);
    }
    if (parent) {
        storePlainElement(parent, name, record, text);
        return record;
    }
    // Only a root can get here. <a>hi</a> as a whole document gives an anonymous record whose
    // member a is "hi".
    if (!record) {
        record = QSharedPointer<CHIntent>(new CHIntent(QStringLiteral("anonymous")));
        record->addModifyMember(name, text);
    }
    return record;
}

QSharedPointer<CHIntent> CHIntent::toHIntentFromNormalXML(QString xml)
{
    if (xml.isEmpty())
        return QSharedPointer<CHIntent>();
    QXmlStreamReader reader(xml);
    return readXML(reader, true);
}

// A missing file, one that cannot be opened and one that does not parse all give the same null
// pointer.
QSharedPointer<CHIntent> CHIntent::toHIntentFromNormalXMLFile(QString path)
{
    if (path.isEmpty() || !QFile::exists(path))
        return QSharedPointer<CHIntent>();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QSharedPointer<CHIntent>();
    // Declared outside the block so that it outlives the reader. The reader holds a pointer to the
    // file and is gone before the file is closed.
    QSharedPointer<CHIntent> result;
    {
        QXmlStreamReader reader(&file);
        result = readXML(reader, true);
    }
    file.close();
    return result;
}

// ---------------------------------------------------------------- kind-keeping plain reader

QSharedPointer<CHIntent> CHIntent::iToHIntentFromNormalXML(QString xml)
{
    // Same frame as readXML, but it runs iReadNextNode, which converts text to the kind a member
    // already has.
    if (xml.isEmpty())
        return QSharedPointer<CHIntent>();
    QXmlStreamReader reader(xml);
    if (!reachDocumentStart(reader))
        return QSharedPointer<CHIntent>();
    bool error = false;
    QSharedPointer<CHIntent> result = iReadNextNode(reader, QString(), QSharedPointer<CHIntent>(), error);
    return error ? QSharedPointer<CHIntent>() : result;
}

// Follows readNextNode in its calling rules and in where it leaves the reader, but takes no
// attributes. Its records come from the factory under the element's name, and the text of an
// element is converted to the kind its parent already holds for that name. This reader adds only
// texts and records of its own accord, so number and truth kinds must have been in the record when
// the factory returned it.
QSharedPointer<CHIntent> CHIntent::iReadNextNode(QXmlStreamReader& reader, QString name,
                                                 QSharedPointer<CHIntent> parent, bool& error)
{
    const hintentconv::NestingGuard nesting;
    if (nesting.tooDeep()) {
        error = true;
        return QSharedPointer<CHIntent>();
    }
    if (name.isEmpty()) {
        reader.readNext();
        if (failed(reader) || !reader.isStartElement()) {
            error = true;
            return QSharedPointer<CHIntent>();
        }
        name = reader.name().toString();
    }
    QSharedPointer<CHIntent> record;
    QString text;
    bool ended = false;
    while (!ended) {
        reader.readNext();
        if (failed(reader)) {
            error = true;
            return QSharedPointer<CHIntent>();
        }
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            if (!record)
                record = QSharedPointer<CHIntent>(CHIntent::factory(name, true));
            iReadNextNode(reader, reader.name().toString(), record, error);
            if (error)
                return QSharedPointer<CHIntent>();
            break;
        case QXmlStreamReader::Characters: text = reader.text().toString(); break;
        case QXmlStreamReader::EndElement: ended = true; break;
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::NoToken:
            error = true;
            return QSharedPointer<CHIntent>();
        default: break;
        }
    }
    if (!parent) {
        if (!record) {
            record = QSharedPointer<CHIntent>(new CHIntent(QStringLiteral("anonymous")));
            record->addModifyMember(name, text);
        }
        return record;
    }
    HIntentMemberType kind;
    bool ok = false;
    if (parent->memberKind(name, kind)) {
        switch (kind) {
        case LONGLONG: {
            // Text that is not an integer leaves the member as it was: "12" replaces the value,
            // "12.5" does not.
            const long long n = text.toLongLong(&ok, 10);
            if (ok)
                parent->addModifyMember(name, n);
            return record;
        }
        case INTLIST: {
            // Each readable element adds one entry behind those already held, and an unreadable
            // one is passed over.
            const long long n = text.toLongLong(&ok, 10);
            if (ok)
                parent->append(name, n);
            return record;
        }
        case DOUBLE: {
            const double d = text.toDouble(&ok);
            if (ok)
                parent->addModifyMember(name, d);
            return record;
        }
        case DOUBLELIST: {
            const double d = text.toDouble(&ok);
            if (ok)
                parent->append(name, d);
            return record;
        }
        case BOOL: parent->addModifyMember(name, xmlBool(text)); return record;
        case BOOLLIST: {
            const long long n = text.toLongLong(&ok, 10);
            if (ok)
                parent->append(name, n > 0);
            return record;
        }
        // Text and record kinds, like names the parent does not know, take the path shared with
        // readNextNode.
        default: break;
        }
    }
    storePlainElement(parent, name, record, text);
    return record;
}

// ---------------------------------------------------------------- typed reader

namespace {

// Skips the rest of the element the reader stands on; false on a reader error.
bool skipElement(QXmlStreamReader& reader)
{
    // Counts open elements, starting with the one the reader stands on. In <a><b/></a> the count
    // runs 1, 2, 1, 0 and the reader stops on the end tag of a. As a loop it needs no stack
    // however deep the skipped part is.
    int depth = 1;
    while (depth > 0) {
        reader.readNext();
        if (failed(reader) || reader.atEnd())
            return false;
        if (reader.isStartElement())
            ++depth;
        else if (reader.isEndElement())
            --depth;
    }
    return true;
}

// The whole text of the element the reader stands on; the reader ends on its
// end tag. Child elements are skipped.
bool elementText(QXmlStreamReader& reader, QString& text)
{
    // For x<b>y</b>z the result is "xz". On failure the text may hold the part read so far, so
    // callers must not use it then.
    text.clear();
    while (true) {
        reader.readNext();
        if (failed(reader) || reader.atEnd())
            return false;
        if (reader.isCharacters())
            text += reader.text();
        else if (reader.isStartElement()) {
            // Stops on the child's end tag, so the next end tag this loop sees belongs to the
            // element being read.
            if (!skipElement(reader))
                return false;
        } else if (reader.isEndElement())
            return true;
    }
}

}  // namespace

QSharedPointer<CHIntent> CHIntent::toHIntent(QString xml)
{
    // Text of nothing but white space is turned away here as well, before a reader is set up.
    if (xml.trimmed().isEmpty())
        return QSharedPointer<CHIntent>();
    QXmlStreamReader reader(xml);
    return readXML(reader, false);
}

// Reads one typed record and leaves the reader on its end tag. Null without the error flag means
// that the element was skipped, so the caller can go on; with the flag set the whole document is
// given up.
QSharedPointer<CHIntent> CHIntent::readHIntentNextNode(QXmlStreamReader& reader, QString name, bool& error)
{
    // A nested record lies two element levels below its parent (inside a
    // "Member"); the root is one level.
    const hintentconv::NestingGuard nesting(name.isEmpty() ? 1 : 2);
    // The root counts 1 and each nested record 2 more, so the record at depth 500 stands at 999
    // and passes, while depth 501 reaches 1001 and is refused.
    if (nesting.tooDeep()) {
        error = true;
        return QSharedPointer<CHIntent>();
    }
    if (name.isEmpty()) {
        reader.readNext();
        if (failed(reader) || !reader.isStartElement()) {
            error = true;
            return QSharedPointer<CHIntent>();
        }
        name = reader.name().toString();
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    // A missing class name and the literal "NULL" are treated alike.
    const QString className = attributes.hasAttribute(QLatin1String("CType"))
                                  ? attributes.value(QLatin1String("CType")).toString()
                                  : QStringLiteral("NULL");
    // An element of another name, or one without a class, is no error. It is consumed whole, so
    // the caller finds the reader on its end tag just as after a record that was read.
    if (name != QLatin1String("CHIntent") || className == QLatin1String("NULL")) {
        if (!skipElement(reader))
            error = true;
        return QSharedPointer<CHIntent>();
    }
    // The class name written by generateHIntentXML selects the record here; the members that
    // follow are set on top of whatever the factory put in it.
    QSharedPointer<CHIntent> record(CHIntent::factory(className, true));
    while (true) {
        reader.readNext();
        if (failed(reader) || reader.atEnd()) {
            error = true;
            return QSharedPointer<CHIntent>();
        }
        if (reader.isEndElement())
            break;  // members are consumed whole, so this is our own end tag
        // Passes over the line breaks and indentation that the writer puts between members.
        if (!reader.isStartElement())
            continue;
        if (reader.name() != QLatin1String("Member")) {
            if (!skipElement(reader)) {
                error = true;
                return QSharedPointer<CHIntent>();
            }
            continue;
        }
        // Both attributes are taken before the content is read, as they are gone once the reader
        // moves. A member without a type matches none of the known kinds and is skipped whole.
        const QString kind = reader.attributes().value(QLatin1String("Type")).toString();
        const QString member = reader.attributes().value(QLatin1String("Name")).toString();
        if (kind == QLatin1String("Bool") || kind == QLatin1String("Double") || kind == QLatin1String("LongLong") ||
            kind == QLatin1String("String")) {
            QString text;
            if (!elementText(reader, text)) {
                error = true;
                return QSharedPointer<CHIntent>();
            }
            bool ok = false;
            if (kind == QLatin1String("Bool")) {
                record->addModifyMember(member, xmlBool(text));
            } else if (kind == QLatin1String("Double")) {
                // A number that cannot be read leaves the member as it was in the new record, and
                // reading goes on.
                const double d = text.toDouble(&ok);
                if (ok)
                    record->addModifyMember(member, d);
            } else if (kind == QLatin1String("LongLong")) {
                const long long n = text.toLongLong(&ok, 10);
                if (ok)
                    record->addModifyMember(member, n);
            } else {
                record->addModifyMember(member, text);
            }
        } else if (kind == QLatin1String("CHIntent")) {
            // On to the nested record, or to the end of an empty member.
            while (true) {
                reader.readNext();
                if (failed(reader) || reader.atEnd()) {
                    error = true;
                    return QSharedPointer<CHIntent>();
                }
                if (reader.isStartElement() || reader.isEndElement())
                    break;
            }
            if (reader.isEndElement())
                continue;  // the member's own end tag
            // The inner element may turn out not to be a usable record. The child is then null
            // without an error, and the member is left unset.
            QSharedPointer<CHIntent> child = readHIntentNextNode(reader, reader.name().toString(), error);
            if (error)
                return QSharedPointer<CHIntent>();
            if (child)
                record->adoptMember(member, child);
            // The reader stands on the inner element's end tag here, still one level inside the
            // member, so this runs up to the member's own end tag. Further elements in the same
            // member are passed over: it holds one record at most.
            if (!skipElement(reader)) {  // the rest of the member
                error = true;
                return QSharedPointer<CHIntent>();
            }
        } else if (kind == QLatin1String("StringList") || kind == QLatin1String("IntList") ||
                   kind == QLatin1String("DoubleList") || kind == QLatin1String("BoolList") ||
                   kind == QLatin1String("HIntentList")) {
            // Returns with the reader on the member's end tag, as the loop expects after every
            // kind.
            populateMembers(reader, kind, QStringLiteral("Member"), member, record, error);
            if (error)
                return QSharedPointer<CHIntent>();
        } else if (!skipElement(reader)) {
            error = true;
            return QSharedPointer<CHIntent>();
        }
    }
    return record;
}

// Collects the entries of one list member in local lists and stores them at the end, so an error
// on the way leaves the record's member untouched.
void CHIntent::populateMembers(QXmlStreamReader& reader, QString kindWord, QString endElementName,
                               QString memberName, QSharedPointer<CHIntent> record, bool& error)
{
    QString entry;
    if (kindWord == QLatin1String("StringList")) entry = QStringLiteral("string");
    else if (kindWord == QLatin1String("IntList")) entry = QStringLiteral("qlonglong");
    else if (kindWord == QLatin1String("DoubleList")) entry = QStringLiteral("double");
    else if (kindWord == QLatin1String("BoolList")) entry = QStringLiteral("bool");
    else entry = QStringLiteral("chintent");

    QStringList texts;
    QList<long long> ints;
    QList<double> doubles;
    QList<bool> bools;
    QList<QSharedPointer<CHIntent> > children;
    while (true) {
        reader.readNext();
        if (failed(reader) || reader.atEnd()) {
            error = true;
            return;
        }
        if (reader.isEndElement()) {
            // Ends at the tag the caller named. End tags of entries are consumed by elementText,
            // except those of nested records, on which the reader rests until the next step.
            if (reader.name() == endElementName)
                break;
            continue;
        }
        if (!reader.isStartElement())
            continue;
        const QString element = reader.name().toString();
        // The tag is lowered before the comparison, which is how the written CHIntent matches the
        // entry word chintent. Elements that do not belong to the list are skipped whole.
        if (element.toLower() != entry) {
            if (!skipElement(reader)) {
                error = true;
                return;
            }
            continue;
        }
        if (entry == QLatin1String("chintent")) {
            QSharedPointer<CHIntent> child = readHIntentNextNode(reader, element, error);
            if (error)
                return;
            // A record skipped for want of a class is left out, so the list can be shorter than
            // the number of elements.
            if (child)
                children.append(child);
            continue;
        }
        QString text;
        if (!elementText(reader, text)) {
            error = true;
            return;
        }
        bool ok = false;
        if (entry == QLatin1String("string")) {
            texts.append(text);
        } else if (entry == QLatin1String("qlonglong")) {
            // Entries that are not integers are dropped: 1, x, 3 gives a list of 1 and 3.
            const long long n = text.toLongLong(&ok, 10);
            if (ok)
                ints.append(n);
        } else if (entry == QLatin1String("double")) {
            const double d = text.toDouble(&ok);
            if (ok)
                doubles.append(d);
        } else {
            // Every element adds an entry here, since xmlBool has an answer for any text.
            bools.append(xmlBool(text));
        }
    }
    // Stored even when no entry was found, so an empty list comes back as an empty list of its own
    // kind.
    if (entry == QLatin1String("string")) record->addModifyMember(memberName, texts);
    else if (entry == QLatin1String("qlonglong")) record->addModifyMember(memberName, ints);
    else if (entry == QLatin1String("double")) record->addModifyMember(memberName, doubles);
    else if (entry == QLatin1String("bool")) record->addModifyMember(memberName, bools);
    else record->adoptMember(memberName, children);
}

// ---------------------------------------------------------------- writers

QString CHIntent::toXml(bool plain) const
{
    // No XML declaration is written, and the readers do not need one. The plain form names its
    // root after the record; the typed form has the same root name for every record.
    QString out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (plain)
        generateNormalXML(writer, QString());
    else
        generateHIntentXML(writer);
    return out;
}

// Has to run straight after writeStartElement, because attributes can be added only until the
// first content is written. id__attr goes out as id.
void CHIntent::writeAttributes(QXmlStreamWriter& writer) const
{
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (!it.key().contains(kAttr))
            continue;
        bool ok = false;
        writer.writeAttribute(QString(it.key()).remove(kAttr), gs(it.key(), ok));
    }
}

// An empty elementName makes the record use its own name, as the root does. Nested records are
// written under the member name instead, so their own names do not appear. The form carries no
// kinds: a list is the same element repeated, a list of one reads back as a single member and an
// empty list leaves no trace.
void CHIntent::generateNormalXML(QXmlStreamWriter& writer, QString elementName) const
{
    writer.writeStartElement(elementName.isEmpty() ? m_name : elementName);
    writeAttributes(writer);
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const QString& name = it.key();
        // The attribute members are already in the start tag and must not appear a second time as
        // elements.
        if (isDefaultMemberName(name) || name.contains(kAttr))
            continue;
        HIntentMemberType kind;
        if (!kindOfVariant(it.value(), kind))
            continue;
        const QVariant& v = it.value();
        switch (kind) {
        case LONGLONG: writer.writeTextElement(name, QString::number(v.toLongLong())); break;
        case BOOL: writer.writeTextElement(name, v.toBool() ? QStringLiteral("true") : QStringLiteral("false")); break;
        case DOUBLE: writer.writeTextElement(name, hintentconv::doubleToText(v.toDouble(), 6)); break;
        case STRING:
            // The reverse of what readNextNode does with text beside attributes: it goes directly
            // into this element, not into a child.
            if (name.contains(kValue))
                writer.writeCharacters(v.toString());
            else
                writer.writeTextElement(name, v.toString());
            break;
        case STRINGLIST:
            for (const QString& s : v.toStringList()) {
                writer.writeStartElement(name);
                // Qt splits a text containing the CDATA end mark into several sections, and the
                // readers join the pieces again.
                writer.writeCDATA(s);
                writer.writeEndElement();
            }
            break;
        case INTLIST:
            for (long long n : v.value<QList<long long> >())
                writer.writeTextElement(name, QString::number(n));
            break;
        case DOUBLELIST:
            for (double d : v.value<QList<double> >())
                writer.writeTextElement(name, hintentconv::doubleToText(d, 6));
            break;
        case BOOLLIST:
            for (bool b : v.value<QList<bool> >())
                writer.writeTextElement(name, b ? QStringLiteral("true") : QStringLiteral("false"));
            break;
        case HINTENT: {
            QSharedPointer<CHIntent> child = v.value<QSharedPointer<CHIntent> >();
            // A null child is left out here and in the list case below, as there is no record to
            // walk.
            if (child)
                child->generateNormalXML(writer, name);
            break;
        }
        case HINTENTLIST:
            for (const QSharedPointer<CHIntent>& child : v.value<QList<QSharedPointer<CHIntent> > >())
                if (child)
                    child->generateNormalXML(writer, name);
            break;
        }
    }
    writer.writeEndElement();
}

// Writes each member as a Member element with its name and kind, the form that readHIntentNextNode
// takes apart. Unlike the plain form it leaves out neither default members nor attribute members.
// The kind words and entry tags must stay in step with the reader, which skips those it does not
// know.
void CHIntent::generateHIntentXML(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("CHIntent"));
    writer.writeAttribute(QStringLiteral("CType"), m_name);
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        HIntentMemberType kind;
        if (!kindOfVariant(it.value(), kind))
            continue;
        const QVariant& v = it.value();
        // Tested before the element is opened, so no empty member is left behind. The
        // single-record case below relies on it and uses the pointer without asking again.
        if (kind == HINTENT && !v.value<QSharedPointer<CHIntent> >())
            continue;  // a null child has no form
        writer.writeStartElement(QStringLiteral("Member"));
        writer.writeAttribute(QStringLiteral("Name"), it.key());
        switch (kind) {
        case LONGLONG:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("LongLong"));
            writer.writeCharacters(QString::number(v.toLongLong()));
            break;
        case BOOL:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Bool"));
            // xmlBool ignores case, so this spelling and the lower-case one used for list entries
            // both read back as true.
            writer.writeCharacters(v.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
            break;
        case DOUBLE:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Double"));
            // Six significant digits here too, so 0.12345678 comes back as 0.123457.
            writer.writeCharacters(hintentconv::doubleToText(v.toDouble(), 6));
            break;
        case STRING:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("String"));
            writer.writeCDATA(v.toString());
            break;
        case STRINGLIST:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("StringList"));
            for (const QString& s : v.toStringList()) {
                writer.writeStartElement(QStringLiteral("string"));
                writer.writeCDATA(s);
                writer.writeEndElement();
            }
            break;
        case INTLIST:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("IntList"));
            // The entry tag is the word populateMembers looks for under IntList; with another tag
            // the entries would be skipped on reading.
            for (long long n : v.value<QList<long long> >())
                writer.writeTextElement(QStringLiteral("qlonglong"), QString::number(n));
            break;
        case DOUBLELIST:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("DoubleList"));
            for (double d : v.value<QList<double> >())
                writer.writeTextElement(QStringLiteral("double"), hintentconv::doubleToText(d, 6));
            break;
        case BOOLLIST:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("BoolList"));
            for (bool b : v.value<QList<bool> >())
                writer.writeTextElement(QStringLiteral("bool"), b ? QStringLiteral("true") : QStringLiteral("false"));
            break;
        case HINTENTLIST:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("HIntentList"));
            // The member element is written even if no child is left, so the list itself survives
            // as an empty one.
            for (const QSharedPointer<CHIntent>& child : v.value<QList<QSharedPointer<CHIntent> > >())
                if (child)
                    child->generateHIntentXML(writer);
            break;
        case HINTENT:
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("CHIntent"));
            v.value<QSharedPointer<CHIntent> >()->generateHIntentXML(writer);
            break;
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}
