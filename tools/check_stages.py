#!/usr/bin/env python3
"""Checks that includes between the stage folders of a library go downward.

Each library lists its stages from the lowest to the highest; a file may
include its own stage and the stages below, never one above. The few upward
includes that the design needs are listed with the reason. Also checks that
a library includes only the libraries it may call (the crypto layer and the
core stand alone; the mail library and the IM layer call both; the mail
layer calls all three), and that a host (qelhost) includes only its own
files and the public headers. Exits non-zero and names every offending include.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')

STAGES = {
    'core': ['text', 'log', 'journal', 'buffers', 'service'],
    'sdk': ['base', 'armor', 'keys', 'options', 'openpgp', 'smime', 'dispatch'],
    'mail': ['grammar', 'html', 'codec', 'mime', 'tree', 'journal', 'walk', 'secure',
             'address', 'annotate', 'edit', 'tnef', 'decrypt', 'encrypt', 'annotation_text',
             'process'],
    'mailproxy': ['common', 'handoff', 'cache', 'imapwire', 'smtp', 'pop3', 'imap4', 'layer'],
    'im': ['buddy', 'imsp', 'oscar'],
    'imap': ['frame', 'grammar', 'cache', 'session', 'commands', 'fetch'],
}

# Upward includes inside core: a log line is filtered by its connection's
# level and handed to that connection's journal, and the journal reads the
# tuning options and the registered dumpers. Those three records live with
# the service they belong to.
ALLOWED = {
    ('core/log', 'core/service/proxy_context.h'),
    ('core/log', 'core/journal/log_journal.h'),
    ('core/journal', 'core/service/proxy_context.h'),
    ('core/journal', 'core/service/service_registry.h'),
    ('core/journal', 'core/service/tuning_options.h'),
}

# Which libraries a library may include (the crypto layer stands alone).
LIBRARIES = {
    'core': {'core'},
    'sdk': {'sdk'},
    'mail': {'core', 'sdk', 'mail'},
    'mailproxy': {'core', 'sdk', 'mail', 'mailproxy'},
    'im': {'core', 'sdk', 'im'},
    'imap': {'core', 'sdk', 'mail', 'mailproxy', 'imap'},
    'journal': {'journal'},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# The desktop stand-ins serve the programs and never include one; a program
# includes the stand-ins and its own folder, never another program.
DESKTOP_ROOTS = ('platform', 'programs')

# Hosts see the library only through its public headers: their own files
# ("qelhost/...") and include/ are all they may include.
HOSTS = ('qelhost',)


def stage_of(path):
    parts = path.split('/')
    lib = parts[0]
    if lib not in STAGES or len(parts) < 3:
        return lib, None
    return lib, STAGES[lib].index(parts[1]) if parts[1] in STAGES[lib] else None


def main():
    src = os.path.join(ROOT, 'src')
    faults = []
    for lib in LIBRARIES:
        for folder, _, files in os.walk(os.path.join(src, lib)):
            for name in files:
                if not name.endswith(('.h', '.cpp', '.c')):
                    continue
                path = os.path.relpath(os.path.join(folder, name), src)
                with open(os.path.join(src, path), encoding='utf-8') as f:
                    text = f.read()
                faults += check_file(path, text)
    faults += check_desktop()
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} include(s) against the stage order')
        return 1
    return 0


def check_file(path, text):
    faults = []
    lib, rank = stage_of(path)
    parts = path.split('/')
    if lib in STAGES and len(parts) >= 3 and rank is None:
        faults.append(f'{path}: folder {parts[1]} is not a stage of {lib}')
    for target in INCLUDE.findall(text):
        target_lib = target.split('/')[0]
        if target_lib in ('core', 'sdk', 'mail', 'mailproxy', 'imap', 'im', 'journal') \
                and '/' in target and target_lib not in LIBRARIES[lib]:
            faults.append(f'{path}: includes {target} from a library above it')
            continue
        if target_lib != lib or rank is None:
            continue
        _, target_rank = stage_of(target)
        if target_rank is None or target_rank <= rank:
            continue
        if ('/'.join(parts[:2]), target) in ALLOWED:
            continue
        faults.append(f'{path}: includes {target} from a higher stage')
    return faults


def check_desktop():
    faults = []
    for root in DESKTOP_ROOTS:
        for folder, _, files in os.walk(os.path.join(ROOT, root)):
            for name in files:
                if not name.endswith(('.h', '.cpp', '.c')):
                    continue
                path = os.path.relpath(os.path.join(folder, name), ROOT)
                with open(os.path.join(ROOT, path), encoding='utf-8') as f:
                    text = f.read()
                parts = path.split('/')
                for target in INCLUDE.findall(text):
                    target_parts = target.split('/')
                    if root == 'programs' and parts[1] in HOSTS:
                        faults += check_host_include(path, parts[1], target)
                        continue
                    if target_parts[0] != 'programs':
                        continue
                    if root == 'platform':
                        faults.append(f'{path}: the platform includes program file {target}')
                    elif len(parts) > 1 and target_parts[1:2] != parts[1:2]:
                        faults.append(f'{path}: includes {target} of another program')
    return faults


def check_host_include(path, host, target):
    if target.startswith(host + '/') or \
            (os.path.dirname(target) == '' and os.path.isfile(os.path.join(ROOT, 'include', target))):
        return []
    return [f'{path}: a host includes only its own files and the public headers, not {target}']


if __name__ == '__main__':
    sys.exit(main())
