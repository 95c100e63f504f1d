#include "ssh/base/prompt-list.h"

#include "ssh/base/ssh-memory.h"

ssh_prompt_list* ssh_prompt_list_new(void* owner) {
    auto* list = ssh_alloc_array<ssh_prompt_list>(1);
    list->for_server = 1;
    list->owner = owner;
    return list;
}

void ssh_prompt_add(ssh_prompt_list* list, char* prompt, int echo, size_t answer_size) {
    auto* p = ssh_alloc_array<ssh_prompt>(1);
    p->prompt = prompt;
    p->echo = echo;
    p->result = ssh_alloc_array<char>(answer_size);
    p->answer_size = answer_size;
    list->prompts =
        static_cast<ssh_prompt**>(ssh_realloc(list->prompts, list->n_prompts + 1, sizeof(ssh_prompt*)));
    list->prompts[list->n_prompts++] = p;
}

void ssh_prompt_list_free(ssh_prompt_list* list) {
    if (!list)
        return;
    for (uint64_t i = 0; i < list->n_prompts; ++i) {
        ssh_prompt* p = list->prompts[i];
        ssh_wipe(p->result, p->answer_size);
        ssh_free(p->result);
        ssh_free(p->prompt);
        ssh_free(p);
    }
    ssh_free(list->prompts);
    ssh_free(list->name);
    ssh_free(list->instructions);
    ssh_free(list);
}
