#include "sdk/rnp_check.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <cstring>

#include "sdk/openpgp_fixtures.h"

namespace sdktest {
namespace {

bool GivePassword(rnp_ffi_t, void* context, rnp_key_handle_t, const char*, char buffer[], size_t size)
{
    const auto* passphrase = static_cast<const std::string*>(context);
    if (passphrase->size() + 1 > size)
        return false;
    std::memcpy(buffer, passphrase->c_str(), passphrase->size() + 1);
    return true;
}

}  // namespace

RnpOpened RnpOpen(const Bytes& message, const std::vector<std::string>& fixtures,
                  const std::string& passphrase, const Bytes* signedData)
{
    RnpOpened opened;
    rnp_ffi_t ffi = nullptr;
    rnp_ffi_create(&ffi, "GPG", "GPG");
    for (const std::string& name : fixtures) {
        const Bytes key = ReadFixture(name);
        rnp_input_t input = nullptr;
        rnp_input_from_memory(&input, key.data(), key.size(), false);
        rnp_import_keys(ffi, input, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS, nullptr);
        rnp_input_destroy(input);
    }
    std::string copy = passphrase;
    rnp_ffi_set_pass_provider(ffi, GivePassword, &copy);
    rnp_input_t input = nullptr;
    rnp_input_from_memory(&input, message.data(), message.size(), false);
    rnp_output_t output = nullptr;
    rnp_output_to_memory(&output, 0);
    rnp_op_verify_t op = nullptr;
    rnp_input_t data = nullptr;
    if (signedData) {
        rnp_input_from_memory(&data, signedData->data(), signedData->size(), false);
        rnp_op_verify_detached_create(&op, ffi, data, input);
    } else {
        rnp_op_verify_create(&op, ffi, input, output);
    }
    opened.result = static_cast<int>(rnp_op_verify_execute(op));
    size_t count = 0;
    rnp_op_verify_get_signature_count(op, &count);
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        rnp_op_verify_get_signature_at(op, i, &sig);
        opened.signatureStatuses.push_back(static_cast<int>(rnp_op_verify_signature_get_status(sig)));
    }
    char* name = nullptr;
    if (rnp_op_verify_get_file_info(op, &name, nullptr) == RNP_SUCCESS && name) {
        opened.fileName = name;
        rnp_buffer_destroy(name);
    }
    uint8_t* buffer = nullptr;
    size_t length = 0;
    rnp_output_memory_get_buf(output, &buffer, &length, false);
    opened.plaintext.assign(reinterpret_cast<char*>(buffer), length);
    rnp_op_verify_destroy(op);
    rnp_input_destroy(data);
    rnp_input_destroy(input);
    rnp_output_destroy(output);
    rnp_ffi_destroy(ffi);
    return opened;
}

std::string RnpPackets(const Bytes& message)
{
    rnp_input_t input = nullptr;
    rnp_input_from_memory(&input, message.data(), message.size(), false);
    char* json = nullptr;
    rnp_dump_packets_to_json(input, 0, &json);
    std::string text = json ? json : "";
    rnp_buffer_destroy(json);
    rnp_input_destroy(input);
    return text;
}

}  // namespace sdktest
