// The processes of a program: the one started and every process below it.
import { readdirSync, readFileSync } from 'node:fs'

export function descendants(pid) {
  const all = [pid]
  for (let i = 0; i < all.length; i += 1) {
    for (const task of readdirSync(`/proc/${all[i]}/task`)) {
      const children = readFileSync(`/proc/${all[i]}/task/${task}/children`, 'utf8').trim()
      if (children !== '') all.push(...children.split(/\s+/).map(Number))
    }
  }
  return all
}
