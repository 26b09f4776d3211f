// The events of the stand-in photo application that change its library: set, make, add and delete. Each finds
// every object it names first and then writes through the library's writer in one transaction, so a request that
// fails changes nothing.

#include "platform/photoapp/PhotoAppModel.h"

#include "appleevents/AUList.h"
#include "platform/photolibrary/LibraryWriter.h"

#include <QSet>

#include <algorithm>

namespace velmora::photoapp {

using namespace velmora::photolibrary;

namespace {

// True only for a present descriptor of the null type. A missing descriptor is not null here, so
// callers test for absence on their own.
bool isNull(const AUDescriptorPtr &value)
{
  return value && value->descriptorType() == AE::typeNull;
}

// A text value; the null value clears when `nullClears`.
std::optional<QString> textValue(const AUDescriptorPtr &value, bool nullClears)
{
  // With nullClears the null value becomes an empty text instead of failing coercion.
  if (nullClears && isNull(value))
    return QString();
  auto text = value ? value->coerceToString() : nullptr;
  // nullopt means the value was missing or would not coerce to a string.
  if (!text)
    return std::nullopt;
  return text->stringValue();
}

std::optional<QStringList> textsValue(const AUDescriptorPtr &value)
{
  // The null value means an empty keyword list.
  if (isNull(value))
    return QStringList();
  auto list = value ? value->coerceToList() : nullptr;
  if (!list)
    return std::nullopt;
  QStringList texts;
  for (qsizetype i = 0; i < list->descriptorCount(); ++i) {
    // Null elements are not cleared here, and one element that won't coerce fails the whole list.
    auto text = textValue(list->descriptorAtIndex(i), false);
    if (!text)
      return std::nullopt;
    texts.append(*text);
  }
  return texts;
}

} // namespace

// Refuses unless a library is open read-write. The body runs inside the writer's perform. A
// not-found error from the photo library domain maps to errAENoSuchObject, and any other error to
// errAEWriteDenied. After a successful write the model reloads, and a failed reload reports
// errAEEventFailed even though perform succeeded.
bool PhotoAppModel::write(const std::function<RLResult<>(LibraryWriter &)> &body, Failure *failure)
{
  if (!m_library || m_library->mode() != PhotoLibrary::OpenMode::ReadWrite) {
    *failure = {errAEWriteDenied, QStringLiteral("The library can’t be changed.")};
    return false;
  }
  LibraryWriter writer(*m_library);
  if (const RLResult<> written = writer.perform([&] { return body(writer); }); !written) {
    const bool missing =
        written.error().domain() == PhotoLibraryErrorDomain && written.error().code() == PhotoLibraryErrorNotFound;
    *failure = {missing ? errAENoSuchObject : errAEWriteDenied, written.error().localizedDescription()};
    return false;
  }
  if (const RLResult<> reloaded = reload(); !reloaded) {
    *failure = {errAEEventFailed, reloaded.error().localizedDescription()};
    return false;
  }
  return true;
}

std::optional<QList<PhotoAppModel::Ref>> PhotoAppModel::resolveEach(const AUDescriptorPtr &descriptor, Failure *failure)
{
  QList<AUDescriptorPtr> specifiers{descriptor};
  // An AE list is expanded into its elements. Any other descriptor is taken as a single specifier.
  if (descriptor && descriptor->descriptorType() == AE::typeAEList) {
    auto list = descriptor->coerceToList();
    // A list that won't coerce leaves no specifiers, so the result is an empty list rather than a
    // failure.
    specifiers = list ? list->allDescriptors() : QList<AUDescriptorPtr>();
  }
  QList<Ref> refs;
  for (const AUDescriptorPtr &specifier : specifiers) {
    // The null value would name the application itself.
    if (!specifier || isNull(specifier) || !specifier->coerceToObjectSpecifier()) {
      *failure = {errAENoSuchObject, QStringLiteral("Can’t get object.")};
      return std::nullopt;
    }
    bool many = false;
    auto found = resolve(specifier, &many, failure);
    if (!found)
      return std::nullopt;
    // Results are merged in first-seen order, dropping repeats by kind and uuid. For example, a
    // list naming album A twice and item B gives [A, B].
    for (const Ref &ref : *found)
      if (!std::any_of(refs.cbegin(), refs.cend(),
                       [&](const Ref &r) { return r.kind == ref.kind && r.uuid == ref.uuid; }))
        refs.append(ref);
  }
  return refs;
}

bool PhotoAppModel::setProperty(const QList<Ref> &refs, DescType code, const AUDescriptorPtr &value, Failure *failure)
{
  if (!value) {
    *failure = {errAEParamMissed, QStringLiteral("No value to set.")};
    return false;
  }
  const Failure notModifiable{errAENotModifiable, QStringLiteral("Access not allowed.")};
  // Only the name can be set on albums and folders; every other property applies to media items
  // alone.
  const bool itemsOnly = code != pName;
  // Every ref is checked before any value is coerced. With no refs every check passes and write
  // still runs with an empty body.
  for (const Ref &ref : refs) {
    const bool settable =
        ref.kind == Kind::Item || (!itemsOnly && (ref.kind == Kind::Album || ref.kind == Kind::Folder));
    if (!settable) {
      *failure = notModifiable;
      return false;
    }
  }
  const Failure coercion{AE::errAECoercionFail, QStringLiteral("Can’t make the value into the property’s type.")};
  std::function<RLResult<>(LibraryWriter &, const Ref &)> apply;
  if (code == pName) {
    // A media item's title is cleared by the null value; an album or folder keeps a name.
    const std::optional<QString> item = textValue(value, true);
    // For the null value, item is an empty text but collection is nullopt, so setting an album's
    // name to null fails with the coercion error.
    const std::optional<QString> collection = textValue(value, false);
    for (const Ref &ref : refs)
      if (!(ref.kind == Kind::Item ? item : collection)) {
        *failure = coercion;
        return false;
      }
    // The optionals are captured by value, and the loop above has already checked that each one
    // dereferenced here holds a value.
    apply = [item, collection](LibraryWriter &writer, const Ref &ref) {
      return ref.kind == Kind::Item ? writer.setTitle(ref.uuid, *item) : writer.renameCollection(ref.uuid, *collection);
    };
  } else if (code == pDescription || code == pComment) {
    // Description and comment both write the same caption.
    const std::optional<QString> caption = textValue(value, true);
    if (!caption) {
      *failure = coercion;
      return false;
    }
    apply = [caption](LibraryWriter &writer, const Ref &ref) { return writer.setCaption(ref.uuid, *caption); };
  } else if (code == pKeywords) {
    const std::optional<QStringList> keywords = textsValue(value);
    if (!keywords) {
      *failure = coercion;
      return false;
    }
    apply = [keywords](LibraryWriter &writer, const Ref &ref) { return writer.setKeywords(ref.uuid, *keywords); };
  } else if (code == pFavorite) {
    auto flag = value->coerceToBoolean();
    if (!flag) {
      *failure = coercion;
      return false;
    }
    apply = [favorite = flag->boolValue()](LibraryWriter &writer, const Ref &ref) {
      return writer.setFavorite(ref.uuid, favorite);
    };
  } else {
    *failure = notModifiable;
    return false;
  }
  return write(
      [&](LibraryWriter &writer) -> RLResult<> {
        // The first failing apply stops the loop, and its error goes back through perform.
        for (const Ref &ref : refs)
          if (RLResult<> written = apply(writer, ref); !written)
            return written;
        return {};
      },
      failure);
}

void PhotoAppModel::answerMake(AUAppleEvent &event, const Reply &reply)
{
  auto kind = event.parameterForKeyword(AE::keyAEObjectClass);
  auto type = kind ? kind->coerceToType() : nullptr;
  // The class checks come before the loaded check, so a wrong class is reported even before the
  // library loads.
  if (!type) {
    fail(reply, {errAEParamMissed, QStringLiteral("No class to make.")});
    return;
  }
  if (type->type() != cAlbum && type->type() != cFolder) {
    fail(reply, {errAECantHandleClass, QStringLiteral("Can’t make that kind of object.")});
    return;
  }
  const bool folder = type->type() == cFolder;
  if (!m_loaded) {
    fail(reply, {errAEEventFailed, QStringLiteral("The library has not loaded yet.")});
    return;
  }
  QString name;
  // A name given as the null value is treated as no name.
  if (auto given = event.parameterForKeyword(keyName); given && !isNull(given)) {
    const std::optional<QString> text = textValue(given, false);
    if (!text) {
      fail(reply, {AE::errAECoercionFail, QStringLiteral("Can’t make the name into text.")});
      return;
    }
    name = *text;
  }
  // An empty name, given or not, falls back to the untitled default.
  if (name.isEmpty())
    name = folder ? QStringLiteral("Untitled Folder") : QStringLiteral("Untitled Album");
  QString parent;
  if (auto at = event.parameterForKeyword(keyAtFolder); at && !isNull(at)) {
    Failure failure;
    auto refs = resolveEach(at, &failure);
    // The folder must resolve to exactly one folder. Any failure here, including resolveEach's
    // own, is reported as this single errAENoSuchObject.
    if (!refs || refs->size() != 1 || refs->first().kind != Kind::Folder) {
      fail(reply, {errAENoSuchObject, QStringLiteral("Can’t get the folder to make it in.")});
      return;
    }
    parent = refs->first().uuid;
  }
  // Set inside the body, so the reply can name the collection the writer created.
  QString made;
  Failure failure;
  const bool written = write(
      [&](LibraryWriter &writer) -> RLResult<> {
        RLResult<QString> created = folder ? writer.createFolder(name, parent) : writer.createAlbum(name, parent);
        if (!created)
          return RLFailure(created.error());
        made = *created;
        return {};
      },
      &failure);
  if (!written) {
    fail(reply, failure);
    return;
  }
  reply->setParameter(AE::keyDirectObject, specifierFor(Ref{folder ? Kind::Folder : Kind::Album, made}));
}

void PhotoAppModel::answerAdd(AUAppleEvent &event, const Reply &reply)
{
  auto items = event.directObject();
  auto album = event.parameterForKeyword(keyToAlbum);
  if (!items || !album) {
    fail(reply, {errAEParamMissed, QStringLiteral("The media items and the album to add them to are needed.")});
    return;
  }
  Failure failure;
  auto albums = resolveEach(album, &failure);
  // The album must resolve to exactly one album before the items are looked at.
  if (!albums || albums->size() != 1 || albums->first().kind != Kind::Album) {
    fail(reply, {errAENoSuchObject, QStringLiteral("Can’t get the album.")});
    return;
  }
  auto refs = resolveEach(items, &failure);
  if (!refs) {
    fail(reply, failure);
    return;
  }
  QStringList uuids;
  for (const Ref &ref : *refs) {
    // One ref that is not a media item fails the whole request before anything is written.
    if (ref.kind != Kind::Item) {
      fail(reply, {errAENoSuchObject, QStringLiteral("Only media items can be added to an album.")});
      return;
    }
    uuids.append(ref.uuid);
  }
  // With no items the event is answered without writing or reloading.
  if (uuids.isEmpty())
    return;
  const QString albumUuid = albums->first().uuid;
  if (!write([&](LibraryWriter &writer) { return writer.addAssets(albumUuid, uuids); }, &failure))
    fail(reply, failure);
}

void PhotoAppModel::answerDelete(AUAppleEvent &event, const Reply &reply)
{
  auto direct = event.directObject();
  if (!direct) {
    fail(reply, {errAEParamMissed, QStringLiteral("Nothing to delete.")});
    return;
  }
  Failure failure;
  auto refs = resolveEach(direct, &failure);
  if (!refs) {
    fail(reply, failure);
    return;
  }
  // Maps each child uuid to the collection that lists it, so ancestors can be walked upward.
  QHash<QString, QString> parentOf;
  for (const Collection &collection : m_collections)
    for (const QString &child : collection.children)
      parentOf.insert(child, collection.uuid);
  QSet<QString> named;
  for (const Ref &ref : *refs) {
    if (ref.kind != Kind::Album && ref.kind != Kind::Folder) {
      fail(reply, {errAENotModifiable, QStringLiteral("Only albums and folders can be deleted.")});
      return;
    }
    named.insert(ref.uuid);
  }
  // What lies inside a folder that goes too is deleted with it, not again on its own.
  QStringList uuids;
  for (const Ref &ref : *refs) {
    bool inside = false;
    // Walks every ancestor, named or not, until there is no parent. For example, if folder F and
    // album A inside F's subfolder S are both named, A's chain S, then F reaches F, so only F is
    // deleted.
    for (QString up = parentOf.value(ref.uuid); !up.isEmpty() && !inside; up = parentOf.value(up))
      inside = named.contains(up);
    if (!inside)
      uuids.append(ref.uuid);
  }
  const bool written = write(
      [&](LibraryWriter &writer) -> RLResult<> {
        // Deletions run in the order the refs were resolved, inside one transaction.
        for (const QString &uuid : uuids)
          if (RLResult<> deleted = writer.deleteCollection(uuid); !deleted)
            return deleted;
        return {};
      },
      &failure);
  if (!written)
    fail(reply, failure);
}

} // namespace velmora::photoapp
