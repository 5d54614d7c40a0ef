// What screen readers learn of the windows and controls of the Win32 backend.
//
// Each window and control answers WM_GETOBJECT with the system's standard accessible object
// for its native window (place, state, parent, children, default action), through which the
// role, name, description and key that the core gives are told. Its first action is its default
// action; a control with more actions than that also offers each as a push button of its own, a
// simple element after its child windows, whose default action does it. A radio button's group is
// the captioned group box before it whose bounds hold it, as screen readers look for it in a
// dialog: the system lists the controls in the core's reading order, each frame before what
// it holds. An alert that comes up raises EVENT_SYSTEM_ALERT, as the system's message boxes
// do. The system's accessibility and COM libraries are loaded, and COM started on the thread,
// the first time a screen reader asks: until then the program holds none of them.
#include <oleacc.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/win32/win32_backend.h"

namespace {

// What is used of the libraries, loaded on first need; all unset when one is missing.
struct Libraries {
    decltype(&CreateStdAccessibleObject) createStandard = nullptr;
    decltype(&LresultFromObject) lresultFromObject = nullptr;
    decltype(&SysAllocStringLen) allocString = nullptr;
};

template <class F>
void Load(const wchar_t* library, const char* name, F& function) {
    if (const HMODULE module = LoadLibraryW(library))
        function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Libraries& Loaded() {
    static const Libraries libraries = [] {
        Libraries loaded;
        decltype(&CoInitializeEx) startCom = nullptr;
        Load(L"ole32.dll", "CoInitializeEx", startCom);
        // The thread's apartment, through which a screen reader in another process calls.
        if (!startCom || FAILED(startCom(nullptr, COINIT_APARTMENTTHREADED))) return loaded;
        Load(L"oleacc.dll", "CreateStdAccessibleObject", loaded.createStandard);
        Load(L"oleacc.dll", "LresultFromObject", loaded.lresultFromObject);
        Load(L"oleaut32.dll", "SysAllocStringLen", loaded.allocString);
        return loaded.createStandard && loaded.lresultFromObject && loaded.allocString ? loaded : Libraries{};
    }();
    return libraries;
}

long SystemRole(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::Alert:
        return ROLE_SYSTEM_ALERT;
    case AccessibleRole::Dialog:
        return ROLE_SYSTEM_DIALOG;
    case AccessibleRole::PushButton:
        return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::RadioButton:
        return ROLE_SYSTEM_RADIOBUTTON;
    case AccessibleRole::Grouping:
        return ROLE_SYSTEM_GROUPING;
    case AccessibleRole::Panel:
        return ROLE_SYSTEM_PANE;
    case AccessibleRole::Heading:  // no role of its own here: the text that it is
    case AccessibleRole::Label:
        break;
    }
    return ROLE_SYSTEM_STATICTEXT;
}

bool IsSelf(const VARIANT& child) {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// A text property: S_FALSE and no string when there is none.
HRESULT Answer(const std::wstring& text, BSTR* answer) {
    if (!answer) return E_INVALIDARG;
    *answer = text.empty() ? nullptr : Loaded().allocString(text.data(), UINT(text.size()));
    return text.empty() ? S_FALSE : *answer ? S_OK : E_OUTOFMEMORY;
}

// The standard object with the core's answers. They are copied when it is made: a screen
// reader may hold it after its window is gone.
class Accessible final : public IAccessible {
public:
    // `act` does the control's action of that index; the first is the default action.
    Accessible(IAccessible* standard, const TControl& control, std::function<void(size_t)> act)
        : standard_(standard),
          role_(SystemRole(control.Role())),
          name_(Widen(control.AccessibleName())),
          description_(Widen(control.AccessibleDescription())),
          shortcut_(Widen(control.Shortcut())),
          act_(std::move(act)) {
        for (const AccessibleAction& action : control.AccessibleActions()) actions_.push_back(Widen(action.name));
    }
    ~Accessible() { standard_->Release(); }
    Accessible(const Accessible&) = delete;
    Accessible& operator=(const Accessible&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // The list of its children, which knows only its child windows: without it, screen
        // readers count the children and ask for each.
        if (iid == __uuidof(IEnumVARIANT) && elements() > 0) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The window behind it (IOleWindow) and the list of its children (IEnumVARIANT).
        return standard_->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return ULONG(left);
    }

    // Screen readers call it directly, not by name.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!IsSelf(child) && !element(child)) return standard_->get_accRole(child, role);
        if (!role) return E_INVALIDARG;
        role->vt = VT_I4;
        role->lVal = IsSelf(child) ? role_ : ROLE_SYSTEM_PUSHBUTTON;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (const auto action = element(child)) return Answer(actions_[*action], name);
        return IsSelf(child) ? Answer(name_, name) : standard_->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        if (element(child)) return Answer({}, description);
        return IsSelf(child) ? Answer(description_, description) : standard_->get_accDescription(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        if (element(child)) return Answer({}, shortcut);
        return IsSelf(child) ? Answer(shortcut_, shortcut) : standard_->get_accKeyboardShortcut(child, shortcut);
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return standard_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        const HRESULT result = standard_->get_accChildCount(count);
        if (SUCCEEDED(result)) *count += elements();
        return result;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        if (!element(child)) return standard_->get_accChild(child, object);
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        return S_FALSE;  // an element, with no object of its own: its parent answers for it
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        if (element(child)) return Answer({}, value);
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (!element(child)) return standard_->get_accState(child, state);
        // As the window is.
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        const HRESULT result = standard_->get_accState(self, state);
        if (SUCCEEDED(result) && state->vt == VT_I4) state->lVal &= ~(STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED);
        return result;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        if (element(child)) return Answer({}, help);
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override { return standard_->get_accFocus(focus); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        return standard_->get_accSelection(selection);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (const auto index = actionOf(child)) return Answer(actions_[*index], action);
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        if (element(child)) child.lVal = CHILDID_SELF;  // the whole window, which the action acts on
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
        return standard_->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        const auto index = actionOf(child);
        if (!index) return standard_->accDoDefaultAction(child);
        act_(*index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // The actions offered as elements of their own: all of them, where there is more than one.
    long elements() const { return actions_.size() > 1 ? long(actions_.size()) : 0; }
    // The action of the element that `child` names, which come after the child windows.
    std::optional<size_t> element(const VARIANT& child) const {
        if (child.vt != VT_I4 || elements() == 0 || child.lVal <= CHILDID_SELF) return std::nullopt;
        long windows = 0;
        if (FAILED(standard_->get_accChildCount(&windows))) return std::nullopt;
        const long index = child.lVal - windows - 1;
        return index >= 0 && index < elements() ? std::optional<size_t>(size_t(index)) : std::nullopt;
    }
    // The action that the default action of `child` does: the first for the control itself.
    std::optional<size_t> actionOf(const VARIANT& child) const {
        if (IsSelf(child)) return actions_.empty() ? std::nullopt : std::optional<size_t>(0);
        return element(child);
    }

    IAccessible* standard_;
    LONG references_ = 1;
    long role_;
    std::wstring name_, description_, shortcut_;
    std::vector<std::wstring> actions_;
    std::function<void(size_t)> act_;
};

}  // namespace

LRESULT Win32Backend::accessibleObject(TControl& control, HWND hwnd, WPARAM wParam) {
    const Libraries& libraries = Loaded();
    IAccessible* standard = nullptr;
    if (!libraries.createStandard || FAILED(libraries.createStandard(hwnd, OBJID_CLIENT, __uuidof(IAccessible),
                                                                     reinterpret_cast<void**>(&standard))))
        return 0;
    // Done once the screen reader's call has returned: the action may open a modal box.
    auto* object = new Accessible(standard, control, [app = app_, hwnd](size_t action) {
        PostMessageW(app, kAccessibleAction, WPARAM(action), LPARAM(hwnd));
    });
    const LRESULT result = libraries.lresultFromObject(__uuidof(IAccessible), wParam, object);
    object->Release();
    return result;
}

void Win32Backend::announce(TForm& form) {
    if (form.native) NotifyWinEvent(EVENT_SYSTEM_ALERT, HWND(form.native), OBJID_CLIENT, CHILDID_SELF);
}
