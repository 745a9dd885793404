import re,sys,pathlib
def strip(src):
    src=re.sub(r'//[^\n]*','',src)
    src=re.sub(r'/\*.*?\*/','',src,flags=re.S)
    src=re.sub(r'"(\\.|[^"\\])*"','""',src)
    return src
def scan(path):
    src=strip(open(path).read())
    # drop preprocessor lines but keep line structure (macro bodies in mat4 are expressions)
    out=[]
    stack=[]  # entries: ('ns',name) / ('struct',name) / ('block',None)
    pending=None
    i=0
    toks=re.finditer(r'#[^\n]*(?:\\\n[^\n]*)*|\b(?:namespace|struct|class)\s+\w+\s*(?:<[^;{]*>)?\s*(?:final\s*)?(?::[^;{()]*)?\{|\{|\}|\bKIVCU_(?:HD|DEVICE|GLOBAL)\b[^(;{]*\(',src)
    for m in toks:
        t=m.group(0)
        if t.startswith('#'): continue
        if t=='{': stack.append(('block',None)); continue
        if t=='}':
            if stack: stack.pop()
            continue
        mm=re.match(r'(namespace|struct|class)\s+(\w+)',t)
        if mm and t.endswith('{'):
            stack.append(('ns' if mm.group(1)=='namespace' else 'struct', mm.group(2))); continue
        if t.startswith('KIVCU_'):
            decl=t[:-1]
            nm=re.search(r'(operator\s*(?:\(\)|\[\]|[^\s\w(]+)|~?\w+)\s*$',decl)
            if not nm: continue
            name=re.sub(r'\s+','',nm.group(1))
            if name=='operator' and src[m.end():m.end()+3].lstrip().startswith(')'):
                name='operator()'
            structs=[n for k,n in stack if k=='struct']
            scope=structs[-1] if structs else ''
            friend='friend' in src[max(0,m.start()-20):m.start()]
            kind=t.split()[0]
            out.append((path,kind,scope,name,friend))
    return out
if __name__=='__main__':
    for p in sorted(pathlib.Path(sys.argv[1]).rglob('*.h')):
        for e in scan(str(p)): print(e)
