// The UI exports of a test guest without a UI: activation is not supported. Included after
// the guest's answer(size), which hands out its zeroed return area.
#pragma once

UI("request-activate") uint8_t* request_activate(void) {
    uint8_t* r = answer(16);
    r[0] = 1;
    r[4] = 2;  // not-supported
    return r;
}
UI("activate") uint8_t* activate(void) {
    uint8_t* r = answer(16);
    r[0] = 1;
    r[4] = 2;
    return r;
}
UI("[method]instance.applies-to") uint32_t applies_to(uint8_t* args) {
    return 0;
}
UI("[method]instance.render-panel-chrome") uint8_t* render_panel_chrome(uint8_t* args) {
    return answer(16);
}
UI("[method]instance.decorate-listing") uint8_t* decorate_listing(uint8_t* args) {
    return answer(8);
}
UI("[method]instance.handle-action") uint8_t* handle_action(uint8_t* args) {
    return answer(16);
}
UI("[method]instance.handle-dialog-event") uint8_t* handle_dialog_event(uint8_t* args) {
    return answer(128);
}
UI("[dtor]instance") void instance_dtor(uint32_t rep) {}
